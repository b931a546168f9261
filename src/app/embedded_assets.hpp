#pragma once
// The table that the build generates from the page's build output: every file
// as one brotli stream under its request path, and the policy hashes of the
// page scripts. Read it through app/assets.hpp, which decompresses.

#include <cstddef>

namespace velkanter::page_assets {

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

}  // namespace velkanter::page_assets
