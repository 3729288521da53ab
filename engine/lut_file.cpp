// LUT files by their extension, the resampling of a table onto the 32-point
// grid, and the title the exports write.
#include "engine/lut_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/lut_3dl.h"
#include "engine/lut_cube.h"
#include "engine/lut_text.h"
#include "framework/log.h"

namespace ov1 {

using namespace lut_text;

std::shared_ptr<lut32> resample_lut_to_32(lut_argb_variable const& lut) {
    uint64_t const edge = lut.edge;
    if (edge < lut_file_min_edge || edge > lut_file_max_edge || lut.entries.size() != edge * edge * edge)
        throw std::out_of_range("LUT edge length " + std::to_string(edge) + " with " +
                                std::to_string(lut.entries.size()) + " entries cannot be resampled.");
    auto out = std::make_shared<lut32>();
    if (edge == 32) {
        for (std::size_t p = 0; p < lut32::size; ++p) (*out)[p] = lut.entries[p];
        clamp_to_unit(*out);
        return out;
    }
    axis_position grid[lut32::edge];
    for (std::size_t i = 0; i < lut32::edge; ++i)
        grid[i] = position_on_axis(static_cast<double>(i), 31.0, 0.0, 1.0, static_cast<std::size_t>(edge));
    axis_position const* const axes[3] = {grid, grid, grid};
    sample_file_table(lut, axes, *out);
    clamp_to_unit(*out);
    return out;
}

axis_position position_on_axis(double num, double den, double lo, double hi, std::size_t edge) {
    // t = (num / den - lo) / (hi - lo) * (edge - 1) as a single quotient: with
    // whole num and den and float ends, numerator and denominator are exact
    // products, so a t that is a whole number comes out as one. An input
    // computed in double (a shaper's blend of two entries) can still miss the
    // node it lies on by a rounding; within 1e-9 of a node, far below what
    // the files' float values can place, it is taken as on it.
    double const last = static_cast<double>(edge - 1);
    double t = (num - den * lo) * last / (den * (hi - lo));
    if (double const node = std::round(t); std::fabs(t - node) <= 1e-9) t = node;
    if (!(t > 0.0)) return {0, 0.0};
    if (t >= last) return {edge - 2, 1.0};
    auto const base = static_cast<std::size_t>(t);
    return {base, t - static_cast<double>(base)};
}

void sample_file_table(lut_argb_variable const& lut, axis_position const* const axes[3], lut32& out) {
    struct argb_double {
        double a, r, g, b;
    };
    std::size_t const edge = static_cast<std::size_t>(lut.edge);
    auto const at = [&](std::size_t r, std::size_t g, std::size_t b) -> argb_float const& {
        return lut.entries[(r * edge + g) * edge + b];
    };
    auto const blend = [](auto const& x, auto const& y, double f) {
        double const e = 1.0 - f;
        return argb_double{e * x.a + f * y.a, e * x.r + f * y.r, e * x.g + f * y.g, e * x.b + f * y.b};
    };
    // Every output lies between two blue nodes. Per red and green output
    // index, the blends along red and then green are made once for each blue
    // node in use and shared by the outputs beside it, which then blend their
    // two along blue: the blends of the eight corners, each made once.
    constexpr std::size_t unused = SIZE_MAX;
    std::vector<std::size_t> slot_of_node(edge, unused);
    std::size_t nodes[2 * lut32::edge];                  // the blue nodes in use
    std::size_t lower[lut32::edge], upper[lut32::edge];  // their slots per blue output index
    std::size_t node_count = 0;
    auto const slot = [&](std::size_t b) {
        if (slot_of_node[b] == unused) {
            slot_of_node[b] = node_count;
            nodes[node_count++] = b;
        }
        return slot_of_node[b];
    };
    for (std::size_t bi = 0; bi < lut32::edge; ++bi) {
        lower[bi] = slot(axes[2][bi].base);
        upper[bi] = slot(axes[2][bi].base + 1);
    }
    argb_double along_green[2 * lut32::edge];
    std::size_t p = 0;
    for (std::size_t ri = 0; ri < lut32::edge; ++ri) {
        std::size_t const r0 = axes[0][ri].base, r1 = r0 + 1;
        double const fr = axes[0][ri].frac;
        for (std::size_t gi = 0; gi < lut32::edge; ++gi) {
            std::size_t const g0 = axes[1][gi].base, g1 = g0 + 1;
            double const fg = axes[1][gi].frac;
            for (std::size_t k = 0; k < node_count; ++k) {
                std::size_t const b = nodes[k];
                argb_double const x0 = blend(at(r0, g0, b), at(r1, g0, b), fr);
                argb_double const x1 = blend(at(r0, g1, b), at(r1, g1, b), fr);
                along_green[k] = blend(x0, x1, fg);
            }
            for (std::size_t bi = 0; bi < lut32::edge; ++bi, ++p) {
                argb_double const v = blend(along_green[lower[bi]], along_green[upper[bi]], axes[2][bi].frac);
                out[p] = argb_float{static_cast<float>(v.a), static_cast<float>(v.r), static_cast<float>(v.g),
                                    static_cast<float>(v.b)};
            }
        }
    }
}

void clamp_to_unit(lut32& lut) {
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float& e = lut[p];
        e = argb_float{e.a, clamp01(e.r), clamp01(e.g), clamp01(e.b)};
    }
}

std::string lut_export_title(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    std::size_t const start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t const dot = path.rfind('.');
    std::size_t const end = dot == std::string::npos || dot < start ? path.size() : dot;
    return path.substr(start, end - start);
}

std::shared_ptr<lut32> read_lut_from_bytes(std::string_view bytes, std::string const& file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const extension = ascii_lowercase(dot == std::string::npos ? std::string_view(file_name)
                                                                           : std::string_view(file_name).substr(dot + 1));
    if (extension == "cube") return resample_lut_to_32(read_cube_lut(bytes));
    if (extension == "3dl") return resample_lut_to_32(read_3dl_lut(bytes));
    return {};
}

std::shared_ptr<lut32> load_lut_from_file_or_resource(std::string folder, std::string file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const extension = ascii_lowercase(dot == std::string::npos ? std::string_view(file_name)
                                                                           : std::string_view(file_name).substr(dot + 1));
    if (extension != "cube" && extension != "3dl") return {};

    // Opened without blocking (a FIFO would otherwise wait for a writer for
    // ever) and checked on the open descriptor, so that what is read is the
    // regular file that was checked.
    std::filesystem::path const path = std::filesystem::path(folder) / std::filesystem::path(file_name);
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct fd_closer {
        int fd;
        ~fd_closer() { ::close(fd); }
    } const closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (static_cast<uint64_t>(st.st_size) > lut_file_max_bytes) {
        log_line(fmt::format("The LUT file {0} is not read: it has {1} bytes, more than the {2} a LUT file may have.",
                             path.string(), st.st_size, lut_file_max_bytes));
        return {};
    }
    // One buffer of the file's size, read into directly; the parsers work on
    // it in place. A file that shrinks while it is read is taken as far as
    // it goes; one that grows is not read on (nothing beyond the size that
    // was checked is taken).
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return read_lut_from_bytes(bytes, file_name);
}

}  // namespace ov1
