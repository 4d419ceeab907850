#pragma once
// The program's identity: the brand in front of the product name, the product name, the
// display name and file name built from them, and the update channel of this build.
//
// A rebranded build sets another brand and update channel 2 before building, either here or
// with -DQUORREL_OEM_BRAND_NAME="..." -DQUORREL_UPDATE_CHANNEL=2 in the compiler flags. The
// display name and the file name follow from the rules of build_app_display_name and
// sanitize_exe_name. Nothing changes these values at run time.
#include <optional>
#include <string>
#include <string_view>

#ifndef QUORREL_OEM_BRAND_NAME
#define QUORREL_OEM_BRAND_NAME "Corvella"
#endif
#ifndef QUORREL_UPDATE_CHANNEL
#define QUORREL_UPDATE_CHANNEL 1
#endif

namespace quorrel::brand_config {

// Brand shown in front of the product name; a build without a brand has an empty text here.
inline constexpr std::string_view OEM_BRAND_NAME = QUORREL_OEM_BRAND_NAME;
// The product name; also the fallback wherever a name comes out empty.
inline constexpr std::string_view APP_PRODUCT_SUFFIX = "Quorrel";
// 1 for the maker's own build, 2 for a rebranded build.
inline constexpr int UPDATE_CHANNEL = QUORREL_UPDATE_CHANNEL;

// Brand (trimmed) + "-" + suffix (trimmed; APP_PRODUCT_SUFFIX when empty); the suffix alone
// when the brand is empty. Null arguments count as empty texts.
std::string build_app_display_name(const std::optional<std::string>& brand_name,
                                   const std::optional<std::string>& product_suffix);

// A name usable as a Windows file name: trimmed, each of \ / : * ? " < > | replaced by "_";
// an empty result gives APP_PRODUCT_SUFFIX. Null counts as an empty text.
std::string sanitize_exe_name(const std::optional<std::string>& name);

// build_app_display_name(OEM_BRAND_NAME, APP_PRODUCT_SUFFIX), e.g. "Corvella-Quorrel".
const std::string& APP_DISPLAY_NAME();
// sanitize_exe_name(APP_DISPLAY_NAME()): the program's file name without extension.
const std::string& APP_EXE_NAME();

}  // namespace quorrel::brand_config
