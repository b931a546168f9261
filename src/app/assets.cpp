/*
 * Serves the page's files out of a table of brotli streams compiled into the program. A request's
 * path becomes a table key, the key's bytes are decompressed, and the answer goes out with a
 * content type chosen by extension. HTML answers also carry a policy built from the hashes stored
 * beside the files. Nothing is cached, so each read decompresses again and hands the caller its
 * own copy.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/embedded_assets.hpp"
#include "app/page_bridge.hpp"

namespace velkanter::app {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  std::uint8_t chunk[16384];
  for (;;) {
    // The output window starts afresh on each pass, while available_in and next_in carry the input
    // position over. If each pass fills the chunk, a 40000-byte file arrives as 16384, 16384 and
    // 7232 bytes.
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean it was not one complete stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input ended inside the stream
  }
}

std::optional<std::string> read_asset(std::string_view key) {
  for (std::size_t i = 0; i < page_assets::kStoredAssetCount; ++i) {
    const page_assets::StoredAsset& asset = page_assets::kStoredAssets[i];
    // The first equal key decides. A damaged stream gives the same empty result as an unknown key,
    // so callers cannot tell the two apart.
    if (key == asset.key) return brotli_decompress(asset.data, asset.size);
  }
  return std::nullopt;
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < page_assets::kStoredAssetCount; ++i) {
    keys.emplace_back(page_assets::kStoredAssets[i].key);
  }
  return keys;
}

std::vector<std::string> policy_hashes(std::string_view page_key) {
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < page_assets::kScriptHashCount; ++i) {
    hashes.emplace_back(page_assets::kScriptHashes[i]);
  }
  for (std::size_t i = 0; i < page_assets::kPageHashCount; ++i) {
    const page_assets::PageHashes& page = page_assets::kPageHashes[i];
    // A page without an entry of its own still gets the shared script hashes collected above.
    if (page_key != page.key) continue;
    for (std::size_t j = 0; j < page.count; ++j) hashes.emplace_back(page.hashes[j]);
  }
  return hashes;
}

// With hashes H1 and H2 the middle part reads "; script-src 'self' H1 H2; ". Hashes are joined as
// they are stored, so the table must hold them in the quoted form that a policy expects.
std::string page_policy(std::string_view page_key) {
  std::string policy(kBasePolicy);
  policy += "; script-src 'self'";
  for (const std::string& hash : policy_hashes(page_key)) policy += " " + hash;
  policy += "; ";
  policy += kClosedDirectives;
  return policy;
}

std::string_view content_type_for(std::string_view key) {
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Mapping kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},                   {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},                {".json", "application/json"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".map", "application/json"},
  };
  // Only the end of the key counts, and case matters: "/app.js.map" is served as JSON, while
  // "/APP.JS" falls through to opaque bytes.
  for (const Mapping& mapping : kTypes) {
    if (ends_with(key, mapping.extension)) return mapping.type;
  }
  return "application/octet-stream";
}

std::string asset_key_for_path(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

void serve_asset(WebKitURISchemeRequest* request) {
  const std::string key = asset_key_for_path(webkit_uri_scheme_request_get_path(request));
  const std::optional<std::string> body = read_asset(key);
  if (!body) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                "%s not found", key.c_str());
    // Finishing with an error completes the request, so this path must return before a response is
    // built. The error is still owned here and is freed afterwards.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body. WebKit may read the stream after this function has returned, when
  // the local string is gone.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  const std::string content_type(content_type_for(key));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // These headers replace all others, so the content type goes in again:
  // under nosniff a script without it is refused.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kPageOrigin).c_str());
  // This tests the prefix, because the type also carries a charset. The policy is built for the
  // key being served, so each page gets its own hashes.
  if (content_type.rfind("text/html", 0) == 0) {
    soup_message_headers_append(headers, "Content-Security-Policy", page_policy(key).c_str());
  }
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These calls drop only the local references; the request holds its own for as long as it needs
  // the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace velkanter::app
