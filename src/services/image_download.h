#pragma once
// Rules of picture downloads: which Referer each host family gets, the request headers, and
// the cache file name of a URL.
#include "foundation/http_client.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorrel::services {

// The Referer candidates for an image URL, in the order they are tried. The lower-cased URL is
// tested against the host families in order (supplier marketplace and its image CDN, the
// retail marketplace, Amazon, the workflow service and its file hosts); the first family with a
// marker in the URL wins; anything else gets the supplier marketplace's two origins. An empty
// candidate means "no Referer".
std::vector<std::string> referer_candidates_for_image_url(std::string_view url);

// Browser-like request headers of a picture download; "Referer" only when referer is not empty.
http::Headers build_download_headers(const std::string& referer);

// The cache file name of a (normalised) URL: <stem>_<first 12 hex digits of SHA-256(url)><ext>,
// from the last path segment (cut at "?"). A segment that is empty or has no dot gives "image"
// and ".jpg". Only [A-Za-z0-9._-] of the stem are kept (none left: "image"), the extension must
// be a known image extension (kept in its case) or becomes ".jpg", and the name is at most 80
// characters long.
std::string download_cache_file_name(std::string_view url);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);

}  // namespace quorrel::services
