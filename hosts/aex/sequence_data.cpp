// Reader and writer of the sequence data header.
#include "hosts/aex/sequence_data.h"

#include <cassert>
#include <cstring>

namespace ov1::aex {

namespace {

// Assembles four bytes little-endian, so bytes 01 02 03 04 read as 0x04030201; each byte is
// widened to 32 bits before its shift.
uint32_t get_u32(uint8_t const* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The low word comes from the first four bytes and the high word from the next four.
uint64_t get_u64(uint8_t const* p) { return uint64_t{get_u32(p)} | uint64_t{get_u32(p + 4)} << 32; }

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u64(uint8_t* p, uint64_t v) {
    put_u32(p, static_cast<uint32_t>(v));
    put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The result keeps ok false and the default header, with the reason prefixed by "sequence data: ".
sequence_read refuse(std::string what) {
    sequence_read r;
    r.error = "sequence data: " + std::move(what);
    return r;
}

}  // namespace

sequence_read read_sequence_header(std::span<uint8_t const> bytes) {
    if (bytes.size() < sequence_header_size)
        return refuse(std::to_string(bytes.size()) + " bytes, the header needs " +
                      std::to_string(sequence_header_size));
    sequence_read r;
    // A wrong magic does not refuse the bytes; the result only reports it in magic_ok.
    r.header.magic_ok = std::memcmp(bytes.data(), sequence_magic, sizeof sequence_magic) == 0;
    r.header.state_size = get_u32(bytes.data() + 4);
    r.header.instance_id = get_u64(bytes.data() + 8);
    // This cannot underflow because the size was checked above. For example, 20 bytes leave 4
    // present, so a state_size of 8 is refused.
    std::size_t const present = bytes.size() - sequence_header_size;
    if (r.header.state_size > present)
        return refuse("state_size at offset 4 is " + std::to_string(r.header.state_size) + " but only " +
                      std::to_string(present) + " bytes follow the header");
    r.ok = true;
    return r;
}

// Only bytes 8 to 15 change, so the magic, state_size and state stay as they were.
void write_sequence_id(void* data, uint64_t instance_id) { put_u64(static_cast<uint8_t*>(data) + 8, instance_id); }

void write_sequence_data(std::span<uint8_t> out, uint64_t instance_id, std::span<uint8_t const> state) {
    assert(out.size() == sequence_header_size + state.size());
    assert(state.size() <= UINT32_MAX);
    std::memcpy(out.data(), sequence_magic, sizeof sequence_magic);
    put_u32(out.data() + 4, static_cast<uint32_t>(state.size()));
    put_u64(out.data() + 8, instance_id);
    // The copy is skipped for empty state because an empty span may have a null data pointer, and
    // memcpy from null is undefined even for zero bytes.
    if (!state.empty()) std::memcpy(out.data() + sequence_header_size, state.data(), state.size());
}

}  // namespace ov1::aex
