// Reader and writer of ".svt" theme files (layout in theme_file.h).
//
// One parser serves bytes and streams. Over bytes, every announced length is
// compared with the bytes really left before anything is allocated; over a
// stream, whose length is unknown, buffers grow chunk by chunk as data
// arrives, so a hostile length field never costs more memory than the data
// that is actually there.
#include "engine/theme_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "engine/file_replace.h"

namespace ov1 {

using serializer = sorvane_theme_file_serializer_v1;

namespace {

// Little-endian: the first byte is the low one, so the bytes 0x34, 0x12 give 0x1234.
uint16_t load_u16(uint8_t const* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to uint32_t before its shift, so the top byte shifted by 24 lands in an
// unsigned value and cannot reach an int's sign bit.
uint32_t load_u32(uint8_t const* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The four bytes are taken as the float's bit pattern, so NaN and infinity patterns come through
// unchanged; deserialize checks finiteness afterwards.
float load_f32(uint8_t const* p) { return std::bit_cast<float>(load_u32(p)); }

void store_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes the same little-endian order that load_u32 reads, so a store followed by a load gives
// back v.
void store_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Stores the float's bits rather than a converted value, so load_f32 returns bit-identical floats,
// including the sign of zero.
void store_f32(uint8_t* p, float v) { store_u32(p, std::bit_cast<uint32_t>(v)); }

void append_u16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t b[2];
    store_u16(b, v);
    out.insert(out.end(), b, b + 2);
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    store_u32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Parser input over a byte span with a cursor. Every read is checked against the bytes left before
// anything is copied or allocated, and a failed read leaves the cursor where it was.
class byte_source {
public:
    explicit byte_source(std::span<uint8_t const> bytes) : bytes_(bytes) {}

    bool read(void* dst, std::size_t n) {
        if (n > left()) return false;
        std::memcpy(dst, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }

    // n is compared while still 64-bit, so a huge announced length fails here before assign
    // allocates; after the check, pos_ + n cannot pass the span's end.
    bool read_into(std::vector<uint8_t>& out, uint64_t n) {
        if (n > left()) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    // pos_ never exceeds the span's size, because it only advances after a successful check, so
    // this subtraction cannot wrap.
    std::size_t left() const { return bytes_.size() - pos_; }

    std::span<uint8_t const> bytes_;
    std::size_t pos_ = 0;
};

class stream_source {
public:
    explicit stream_source(std::istream& in) : in_(in) {}

    // Success means exactly n bytes arrived; a stream that ends early gives a short gcount and
    // fails. A zero-length read succeeds without touching the stream.
    bool read(void* dst, std::size_t n) {
        if (n == 0) return true;
        in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in_.gcount()) == n;
    }

    // The buffer grows with the data that arrives: 64 KiB first, then by
    // doubling up to 1 MiB per step, so a false length on a short stream
    // costs little more than the stream itself.
    bool read_into(std::vector<uint8_t>& out, uint64_t n) {
        // Traced from an empty buffer: clamp(0) gives 64 KiB, clamp(64 KiB) gives 64 KiB more, and
        // then 128, 256 and 512 KiB, doubling the buffer to 1 MiB and then 2 MiB; after that it
        // grows 1 MiB per step.
        constexpr uint64_t first_chunk = 1u << 16;
        constexpr uint64_t max_chunk = 1u << 20;
        // The buffer is replaced, not appended to; on failure it keeps whatever partial data had
        // arrived.
        out.clear();
        while (n > 0) {
            uint64_t const chunk = std::clamp<uint64_t>(out.size(), first_chunk, max_chunk);
            std::size_t const part = static_cast<std::size_t>(std::min(n, chunk));
            std::size_t const old = out.size();
            out.resize(old + part);
            if (!read(out.data() + old, part)) return false;
            n -= part;
        }
        return true;
    }

private:
    std::istream& in_;
};

// Reads an open file descriptor (and closes it) for an std::istream.
class descriptor_buffer : public std::streambuf {
public:
    // Owns the descriptor from construction on: the destructor closes it, so every early return of
    // its owner closes the file. Copying is deleted because two copies would close the same
    // descriptor twice.
    explicit descriptor_buffer(int fd) : fd_(fd), buffer_(1u << 16) {}
    ~descriptor_buffer() override { ::close(fd_); }
    descriptor_buffer(descriptor_buffer const&) = delete;
    descriptor_buffer& operator=(descriptor_buffer const&) = delete;

protected:
    // Reads are retried when a signal interrupts them. End of file and every other error end the
    // stream, and the first byte of the refill is returned without being consumed.
    int_type underflow() override {
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    int fd_;
    std::vector<char> buffer_;
};

// v is written only when both bytes were read.
template <typename Source>
bool read_u16(Source& src, uint16_t& v) {
    uint8_t b[2];
    if (!src.read(b, 2)) return false;
    v = load_u16(b);
    return true;
}

template <typename Source>
bool read_u32(Source& src, uint32_t& v) {
    uint8_t b[4];
    if (!src.read(b, 4)) return false;
    v = load_u32(b);
    return true;
}

// Fields in file order: magic, format version, then the theme version only when the format is not
// 1 (format 1 files lack it and get theme version 1), then uid, background, name and records.
// Format 0 and a wrong magic are rejected before any length is read.
template <typename Source>
bool parse_entry(Source& src, serializer::theme_file_entry_v1& e) {
    if (!read_u32(src, e.magic) || !read_u32(src, e.format_version)) return false;
    if (e.magic != serializer::magic || e.format_version == 0) return false;
    if (e.format_version != 1) {
        if (!read_u32(src, e.theme_version)) return false;
    } else {
        e.theme_version = 1;
    }
    uint32_t background_size = 0;
    if (!read_u32(src, e.uid) || !read_u32(src, background_size)) return false;
    // The background length is capped before read_into, so neither source allocates more than
    // max_background_bytes for it.
    if (background_size > serializer::max_background_bytes) return false;
    if (!src.read_into(e.background, background_size)) return false;
    uint16_t name_size = 0;
    std::vector<uint8_t> name;
    // The name length is a u16, so it is at most 65535 bytes; its bytes are copied into the string
    // as they are.
    if (!read_u16(src, name_size) || !src.read_into(name, name_size)) return false;
    e.name.assign(name.begin(), name.end());
    if (!read_u16(src, e.record_count)) return false;
    // The product is formed in 64 bits, so a count up to 65535 times record_bytes cannot overflow
    // before read_into checks it.
    return src.read_into(e.records, static_cast<uint64_t>(e.record_count) * serializer::record_bytes);
}

}  // namespace

// Only r, g and b are checked, the three channels a record stores; alpha is not written to the
// file.
bool lut_is_finite(lut32 const& lut) {
    for (std::size_t k = 0; k < lut32::size; ++k) {
        argb_float const& v = lut[k];
        if (!std::isfinite(v.r) || !std::isfinite(v.g) || !std::isfinite(v.b)) return false;
    }
    return true;
}

// Record 0 is the post-processing slot and the wheel LUTs follow in order, hence luts.size() + 1
// records. Every limit the reader applies is checked before anything is built, so a refused theme
// allocates nothing.
std::unique_ptr<serializer::theme_file_entry_v1> serializer::serialize(sorvane_theme_v1 const& theme) {
    // The reader's limits: a file written here is always read back.
    if (theme.name.size() > max_name_bytes) return nullptr;
    if (theme.luts.size() + 1 > max_records) return nullptr;
    if (theme.wheel_background.size() > max_background_bytes) return nullptr;
    if (theme.post_processing_lut && !lut_is_finite(*theme.post_processing_lut)) return nullptr;
    for (auto const& [lut, angle] : theme.luts)
        if (!std::isfinite(angle) || (lut && !lut_is_finite(*lut))) return nullptr;

    auto e = std::make_unique<theme_file_entry_v1>();
    e->magic = magic;
    e->format_version = format_version;
    e->theme_version = theme.version;
    e->uid = theme.uid;
    e->background = theme.wheel_background;
    e->name = theme.name;
    e->record_count = static_cast<uint16_t>(theme.luts.size() + 1);
    // Zero-filled first, so a record without a LUT keeps an all-zero colour body.
    e->records.assign(static_cast<std::size_t>(e->record_count) * record_bytes, 0);

    // Record layout: the angle as f32 at offset 0, the record_edge marker as u16 at offset 4, then
    // from record_header_bytes on twelve bytes per grid point holding r, g and b.
    auto put = [&](std::size_t i, lut32 const* lut, float angle) {
        uint8_t* rec = e->records.data() + i * record_bytes;
        store_f32(rec, angle);
        store_u16(rec + 4, record_edge);
        if (!lut) return;
        uint8_t* c = rec + record_header_bytes;
        for (std::size_t k = 0; k < lut32::size; ++k, c += 12) {
            argb_float const& v = (*lut)[k];
            store_f32(c, v.r);
            store_f32(c + 4, v.g);
            store_f32(c + 8, v.b);
        }
    };
    // An absent post-processing LUT is written with angle -1, which deserialize skips for format 3
    // and later because that angle is not above 0.
    put(0, theme.post_processing_lut.get(), theme.post_processing_lut ? 1.0f : -1.0f);
    for (std::size_t i = 0; i < theme.luts.size(); ++i) put(i + 1, theme.luts[i].first.get(), theme.luts[i].second);
    return e;
}

bool serializer::deserialize(sorvane_theme_v1& theme, theme_file_entry_v1 const* e) {
    if (!e) return false;
    std::size_t const count = e->record_count;
    // The size and every record's marker are checked before any LUT is built, so a malformed entry
    // is refused without changing the theme.
    if (e->records.size() != count * record_bytes) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (load_u16(e->records.data() + i * record_bytes + 4) != record_edge) return false;

    std::vector<theme_lut_entry> wheel;
    lut_ptr post;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t const* rec = e->records.data() + i * record_bytes;
        float const angle = load_f32(rec);
        // Record 0 counts as the post-processing slot only from format 3 on; in older formats it
        // is read as a wheel LUT like the rest.
        bool const is_post_slot = i == 0 && e->format_version >= 3;
        if (is_post_slot && !(angle > 0.0f)) continue;
        if (!std::isfinite(angle)) return false;
        // Every wheel record comes back with a LUT, so an entry written without one returns as a
        // LUT of zeros with alpha 1.
        auto lut = std::make_shared<lut32>();
        uint8_t const* c = rec + record_header_bytes;
        for (std::size_t k = 0; k < lut32::size; ++k, c += 12)
            (*lut)[k] = argb_float{1.0f, load_f32(c), load_f32(c + 4), load_f32(c + 8)};
        if (!lut_is_finite(*lut)) return false;
        if (is_post_slot)
            post = std::move(lut);
        else
            wheel.emplace_back(std::move(lut), angle);
    }

    // The theme is touched only after every record passed. Wheel LUTs are appended to those
    // already in the theme, and the post-processing LUT is replaced only when the file has one.
    theme.name = e->name;
    theme.uid = e->uid;
    theme.version = e->theme_version;
    theme.wheel_background = e->background;
    theme.luts.insert(theme.luts.end(), wheel.begin(), wheel.end());
    if (post) theme.post_processing_lut = std::move(post);
    return true;
}

// Writes the fields in the order parse_entry reads them, always including the theme version.
bool serializer::write_theme_to_vector(sorvane_theme_v1 const& theme, std::vector<uint8_t>& out) {
    auto const e = serialize(theme);
    if (!e) return false;
    out.clear();
    out.reserve(26 + e->background.size() + e->name.size() + e->records.size());
    append_u32(out, e->magic);
    append_u32(out, e->format_version);
    append_u32(out, e->theme_version);
    append_u32(out, e->uid);
    append_u32(out, static_cast<uint32_t>(e->background.size()));
    out.insert(out.end(), e->background.begin(), e->background.end());
    append_u16(out, static_cast<uint16_t>(e->name.size()));
    out.insert(out.end(), e->name.begin(), e->name.end());
    append_u16(out, e->record_count);
    out.insert(out.end(), e->records.begin(), e->records.end());
    return true;
}

// good() after the flush covers both the write and the flush; on failure the stream may already
// hold part of the bytes.
bool serializer::write_theme_to_stream(sorvane_theme_v1 const& theme, std::ostream& out) {
    std::vector<uint8_t> bytes;
    if (!write_theme_to_vector(theme, bytes)) return false;
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return out.good();
}

bool serializer::write_theme_to_file(sorvane_theme_v1 const& theme, std::string const& path) {
    std::string error;
    return write_theme_to_file(theme, path, error);
}

// error is set here only when the theme cannot be serialized; errors while writing the file are
// reported through write_file_replacing.
bool serializer::write_theme_to_file(sorvane_theme_v1 const& theme, std::string const& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!write_theme_to_vector(theme, bytes)) {
        error = "the theme does not fit a theme file (name, background or LUT count too large, or a value that is "
                "not finite)";
        return false;
    }
    return write_file_replacing(path, bytes.data(), bytes.size(), &error);
}

bool serializer::read_theme_from_bytes(sorvane_theme_v1& theme, std::span<uint8_t const> bytes) {
    byte_source src(bytes);
    theme_file_entry_v1 e;
    return parse_entry(src, e) && deserialize(theme, &e);
}

bool serializer::read_theme_from_stream(sorvane_theme_v1& theme, std::istream& in) {
    stream_source src(in);
    theme_file_entry_v1 e;
    return parse_entry(src, e) && deserialize(theme, &e);
}

// An offset equal to the size gives an empty span, which then fails when the magic is read.
bool serializer::read_theme_from_vector(sorvane_theme_v1& theme, std::vector<uint8_t> const& bytes,
                                        std::size_t offset) {
    if (offset > bytes.size()) return false;
    return read_theme_from_bytes(theme, std::span<uint8_t const>(bytes).subspan(offset));
}

bool serializer::read_theme_from_file(sorvane_theme_v1& theme, std::string const& path) {
    // Opened without blocking (a FIFO would wait for a writer) and read only
    // when the open descriptor is a regular file.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    descriptor_buffer buffer(fd);
    struct stat st {};
    // fstat queries the descriptor that was opened, not the path again, so the check applies to
    // the very file that is read. The buffer already owns fd, so this return closes it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::istream in(&buffer);
    return read_theme_from_stream(theme, in);
}

std::string serializer::unsignedIntToHexWithPrefixAndSuffix(uint32_t value, char const* prefix,
                                                            char const* suffix) {
    char digits[9];
    // "%08x" always yields eight lowercase hex digits plus the terminator, exactly the nine bytes
    // of digits; 255 becomes "000000ff". A null prefix or suffix is skipped.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    std::string s;
    if (prefix) s += prefix;
    s += digits;
    if (suffix) s += suffix;
    return s;
}

// Parsing uses the classic locale, so the user's locale settings do not change how the text is
// read. Any failed extraction, including empty text or a value beyond 32 bits, gives 0, the same
// result as the text "0".
uint32_t serializer::hexToUnsignedInt(std::string const& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    uint32_t value = 0;
    in >> std::hex >> value;
    return in.fail() ? 0 : value;
}

}  // namespace ov1
