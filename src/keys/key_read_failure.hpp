#pragma once
// The error of a private key that cannot be read or decoded.

#include <openssl/crypto.h>

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::keys {

inline AppError key_read_failure(std::string_view reason) {
  return AppError::credential("私钥读取失败：" + std::string(reason));
}

// Key material is overwritten before its memory is given back.
inline void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(secret_); }

 private:
  std::string& secret_;
};

}  // namespace velkanter::keys
