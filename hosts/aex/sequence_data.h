// Sequence data: the bytes the host keeps with each effect instance and saves
// with the project. Little-endian, packed:
//
//   offset 0   4 bytes   magic "1xea" (0x31 0x78 0x65 0x61)
//   offset 4   4 bytes   state_size, u32: number of state bytes from offset 16
//   offset 8   8 bytes   instance_id, u64: key of the instance registry
//   offset 16  state_size bytes: the component's state
//
// Data written by this adapter is exactly 16 + state_size bytes. Data handed
// back by the host may be damaged (a truncated project file), so the reader
// checks every length against the bytes really present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ov1::aex {

inline constexpr std::size_t sequence_header_size = 16;
inline constexpr uint8_t sequence_magic[4] = {0x31, 0x78, 0x65, 0x61};  // "1xea"

struct sequence_header {
    bool magic_ok = false;
    uint32_t state_size = 0;
    uint64_t instance_id = 0;
};

struct sequence_read {
    bool ok = false;
    sequence_header header;
    // Why the bytes were refused; empty when ok.
    std::string error;
};

// Reads and checks the header: at least 16 bytes, and state_size no larger
// than the bytes that follow the header. The magic is reported, not required.
sequence_read read_sequence_header(std::span<uint8_t const> bytes);

// Writes the header and the state into out, which must hold exactly
// 16 + state.size() bytes (and state.size() must fit 32 bits).
void write_sequence_data(std::span<uint8_t> out, uint64_t instance_id, std::span<uint8_t const> state);
// Writes the instance id alone into data of at least 16 bytes.
void write_sequence_id(void* data, uint64_t instance_id);

}  // namespace ov1::aex
