// Build-time generator: turns a page build output directory into a C++ source
// holding the brotli-compressed asset table and the script policy hashes, or
// the script that the shell injects into the page into one stored record.
//
//   velkanter_embed_assets <page directory> <output .cpp>
//   velkanter_embed_assets --injected-script <script file> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string key;
  std::string bytes;
};

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

std::vector<PageFile> collect(const fs::path& root) {
  std::vector<PageFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    PageFile file;
    file.key = "/" + fs::relative(entry.path(), root).generic_string();
    if (!read_whole(entry.path(), file.bytes)) {
      std::cerr << "embed_assets: cannot read " << entry.path() << "\n";
      std::exit(1);
    }
    files.push_back(std::move(file));
  }
  // Listing order differs between file systems; the table should not.
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  return files;
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  const bool done = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (!done) {
    std::cerr << "embed_assets: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// "'sha256-<base64 of the digest>'", the hash-source form of the policy.
std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos) {
      const std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      if (!body.empty()) scripts.push_back(body);
    }
    at = close;
  }
  return scripts;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n  ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

void write_hash_list(std::ostream& out, const std::string& name,
                     const std::vector<std::string>& hashes) {
  out << "const char* const " << name << "[] = {";
  for (const auto& hash : hashes) out << quoted(hash) << ", ";
  out << "nullptr};\n";
}

// Written only when changed, so that an unchanged page compiles nothing.
int write_if_changed(const fs::path& path, const std::string& text) {
  std::string previous;
  if (read_whole(path, previous) && previous == text) return 0;
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) {
    std::cerr << "embed_assets: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

int embed_injected_script(const fs::path& script, const fs::path& output) {
  std::string bytes;
  if (!read_whole(script, bytes)) {
    std::cerr << "embed_assets: cannot read " << script << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated by velkanter_embed_assets from " << script.generic_string()
      << ". Do not edit.\n"
      << "#include \"app/embedded_assets.hpp\"\n\n"
      << "namespace velkanter::app::page_assets {\nnamespace {\n";
  write_bytes(out, "kData", brotli(bytes));
  out << "}  // namespace\n\n"
      << "const StoredAsset kInjectedScript = {" << quoted(script.filename().generic_string())
      << ", kData, sizeof(kData)};\n\n"
      << "}  // namespace velkanter::app::page_assets\n";
  return write_if_changed(output, out.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--injected-script") {
    return embed_injected_script(argv[2], argv[3]);
  }
  if (argc != 3) {
    std::cerr << "usage: velkanter_embed_assets <page directory> <output.cpp>\n"
              << "       velkanter_embed_assets --injected-script <script file> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  if (!fs::is_regular_file(root / "index.html")) {
    std::cerr << "embed_assets: " << root << " holds no index.html\n";
    return 1;
  }
  const std::vector<PageFile> files = collect(root);

  std::ostringstream out;
  out << "// Generated by velkanter_embed_assets from " << root.generic_string()
      << ". Do not edit.\n"
      << "#include \"app/embedded_assets.hpp\"\n\n"
      << "namespace velkanter::app::page_assets {\nnamespace {\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_bytes(out, "kData" + std::to_string(i), brotli(files[i].bytes));
    if (ends_with(files[i].key, ".js") || ends_with(files[i].key, ".mjs")) {
      script_hashes.push_back(hash_source(files[i].bytes));
    }
    if (ends_with(files[i].key, ".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(files[i].bytes)) hashes.push_back(hash_source(script));
      pages.emplace_back(files[i].key, std::move(hashes));
    }
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    write_hash_list(out, "kPage" + std::to_string(i), pages[i].second);
  }
  out << "}  // namespace\n\n";

  out << "const StoredAsset kStoredAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << quoted(files[i].key) << ", kData" << i << ", sizeof(kData" << i << ")},\n";
  }
  out << "};\nconst std::size_t kStoredAssetCount = " << files.size() << ";\n\n";

  write_hash_list(out, "kScriptHashes", script_hashes);
  out << "const std::size_t kScriptHashCount = " << script_hashes.size() << ";\n\n";

  out << "const PageHashes kPageHashes[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "  {" << quoted(pages[i].first) << ", kPage" << i << ", " << pages[i].second.size()
        << "},\n";
  }
  out << "};\nconst std::size_t kPageHashCount = " << pages.size() << ";\n\n"
      << "}  // namespace velkanter::app::page_assets\n";

  return write_if_changed(argv[2], out.str());
}
