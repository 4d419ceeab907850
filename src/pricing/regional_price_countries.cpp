#include "pricing/regional_price_countries.h"

namespace quorrel::pricing {

const std::map<std::string, std::string, std::less<>>& REGIONAL_PRICE_NAME_TO_CODE() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const auto& [code, name] : REGIONAL_PRICE_COUNTRIES) m.emplace(std::string(name), std::string(code));
        return m;
    }();
    return table;
}

}  // namespace quorrel::pricing
