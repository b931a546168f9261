#pragma once
// The embedded page: lookups in the generated table (exact keys, every read
// decompressed anew), the response headers the shell serves them with, and
// the web view's handler of the page's scheme.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velkanter::app {

// The file stored under exactly this key, decompressed; none for an unknown
// key or a stream that does not decompress.
std::optional<std::string> read_asset(std::string_view key);

// Every key in the table, in table order.
std::vector<std::string> asset_keys();

// The script hashes of every page followed by the page's own hashes.
std::vector<std::string> policy_hashes(std::string_view page_key);

// The policy every page starts from.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Directives that the base policy's default does not cover: the page sets no
// base address, sends no form anywhere (its forms close their dialogs) and is
// never framed.
inline constexpr std::string_view kClosedDirectives =
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The policy served with an HTML page: the base policy with a script-src
// directive that admits the page's own origin and the hashes, then the
// closed directives.
std::string page_policy(std::string_view page_key);

// Follows the key's extension; unknown ones are served as opaque bytes.
std::string_view content_type_for(std::string_view key);

// The key a request path asks for: the path itself, "/" standing for
// "/index.html".
std::string asset_key_for_path(std::string_view path);

// Decompresses one complete brotli stream; none when it is not one.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size);

// Answers a request of the page's scheme from the table: the file with its
// content type, the policy for a page, and a "does not exist" error for an
// unknown path. UI thread.
void serve_asset(WebKitURISchemeRequest* request);

}  // namespace velkanter::app
