#pragma once
// The table that the build generates from the page's build output: every file
// as one brotli stream under its request path, and the policy hashes of the
// page scripts; beside it the script that the shell injects into the page
// (web/src/bridge/injected-interface.js). Read them through app/assets.hpp
// and app/shell_script.hpp, which decompress.

#include <cstddef>

namespace velkanter::app::page_assets {

struct StoredAsset {
  const char* key;  // the request path, beginning with "/"
  const unsigned char* data;
  std::size_t size;
};

struct PageHashes {
  const char* key;
  const char* const* hashes;  // hash sources of the page's inline scripts
  std::size_t count;
};

extern const StoredAsset kStoredAssets[];
extern const std::size_t kStoredAssetCount;

// Hash sources of every page script, for the script-src directive of every page.
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

extern const PageHashes kPageHashes[];
extern const std::size_t kPageHashCount;

// Stored under the script file's name; never served as a page file.
extern const StoredAsset kInjectedScript;

}  // namespace velkanter::app::page_assets
