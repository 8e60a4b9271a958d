/*
 * Helpers for hashing an open file and for replacing a file by renaming. sha256_file feeds the
 * blocks it reads to OpenSSL and has hex_digest write the result as text; rename_with_retries
 * stands alone.
 */
#include "file_helpers.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <thread>

#include <openssl/evp.h>

#include "platform/files.h"

namespace qorv {

std::string hex_digest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    // The high four bits come first: 0x0F gives "0f", so each byte gives two characters.
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::expected<std::string, platform::SysError> sha256_file(int fd) {
  constexpr std::size_t block = 64 * 1024;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest setup only fails when memory runs out.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(platform::SysError{ENOMEM});
  }
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(block);
  for (;;) {
    // A read may give fewer bytes than asked for, so only `got` bytes are hashed and only 0 ends
    // the loop.
    auto got = platform::read_some(fd, std::span(buffer.get(), block));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), *got);
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex_digest(digest);
}

std::expected<void, platform::SysError> rename_with_retries(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
  auto result = platform::rename_file(from, to);
  for (int retry = 1; retry <= 5 && !result; ++retry) {
    // Blocks the calling thread, for up to 750 ms in all when each attempt fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * retry));
    result = platform::rename_file(from, to);
  }
  return result;
}

}  // namespace qorv
