/*
 * Incremental SHA-256: update accepts bytes in chunks of any size and buffers partial 64-byte
 * blocks in buf_, and finish pads them and returns the digest.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::tray {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t n);
    std::array<uint8_t, 32> finish();
    std::string hex();  // finish() as 64 lower-case hex digits

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace qv::tray
