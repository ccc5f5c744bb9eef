/*
 * Parses a .npy file held in memory. It checks the magic and the version and reads the header
 * length. It then pulls descr, fortran_order and shape out of the header dictionary with plain
 * string searches. The data bytes are kept only when their count equals the element count times
 * the element size.
 */
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kova {
namespace test {

// An empty shape multiplies nothing and gives 1, which is the scalar case.
int64_t NpyArray::ElementCount() const {
    int64_t n = 1;
    for (int64_t s : shape) n *= s;
    return n;
}

namespace {

// Value of `'key': ...` in the header dictionary, up to the next top-level comma.
std::string HeaderField(const std::string& header, const std::string& key) {
    size_t pos = header.find("'" + key + "'");
    if (pos == std::string::npos) return {};
    pos = header.find(':', pos);
    if (pos == std::string::npos) return {};
    ++pos;
    while (pos < header.size() && header[pos] == ' ') ++pos;
    // A tuple value comes back with its parentheses, a quoted value without its quotes, and
    // anything else runs up to the next comma.
    if (header[pos] == '(') return header.substr(pos, header.find(')', pos) - pos + 1);
    if (header[pos] == '\'') return header.substr(pos + 1, header.find('\'', pos + 1) - pos - 1);
    return header.substr(pos, header.find(',', pos) - pos);
}

size_t DtypeSize(const std::string& dtype) {
    if (dtype.size() < 3) return 0;
    // The size is the digits after the byte-order mark and kind letter: "<f4" gives 4 and "|i1"
    // gives 1.
    return static_cast<size_t>(std::stoul(dtype.substr(2)));
}

} // namespace

bool LoadNpy(const std::string& path, NpyArray& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open reference data " << path;
        return false;
    }
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 10 || all.compare(0, 6, "\x93NUMPY") != 0) {
        ADD_FAILURE() << path << " is not a .npy file";
        return false;
    }
    const int major = static_cast<unsigned char>(all[6]);
    size_t headerLen = 0, headerStart = 0;
    if (major == 1) {
        // Version 1 stores a two-byte little-endian header length at offset 8; other versions read
        // four bytes from the same offset, and the header follows the length field.
        headerLen = static_cast<unsigned char>(all[8]) | (static_cast<unsigned char>(all[9]) << 8);
        headerStart = 10;
    } else {
        if (all.size() < 12) return false;
        uint32_t len;
        std::memcpy(&len, &all[8], 4);
        headerLen = len;
        headerStart = 12;
    }
    if (headerStart + headerLen > all.size()) {
        ADD_FAILURE() << path << ": truncated header";
        return false;
    }
    const std::string header = all.substr(headerStart, headerLen);
    out.dtype = HeaderField(header, "descr");
    if (HeaderField(header, "fortran_order").find("True") != std::string::npos) {
        ADD_FAILURE() << path << ": Fortran order is not used by the reference scripts";
        return false;
    }
    if (out.dtype.empty() || out.dtype[0] == '>') {
        ADD_FAILURE() << path << ": unsupported dtype '" << out.dtype << "'";
        return false;
    }
    out.shape.clear();
    std::string shape = HeaderField(header, "shape");
    // Strips the parentheses: "(2, 3)" leaves "2, 3", "(4,)" leaves "4,", and "()" leaves nothing,
    // which gives a scalar.
    std::stringstream ss(shape.substr(1, shape.size() > 2 ? shape.size() - 2 : 0));
    std::string item;
    while (std::getline(ss, item, ',')) {
        // Pieces without digits, such as the blank after a trailing comma, add no axis.
        if (item.find_first_of("0123456789") != std::string::npos) out.shape.push_back(std::stoll(item));
    }
    const size_t bytes = static_cast<size_t>(out.ElementCount()) * DtypeSize(out.dtype);
    const size_t dataStart = headerStart + headerLen;
    // The data must fill the rest of the file exactly: shape (2, 3) with "<f4" needs 24 bytes
    // after the header.
    if (all.size() - dataStart != bytes) {
        ADD_FAILURE() << path << ": " << (all.size() - dataStart) << " data bytes, expected " << bytes;
        return false;
    }
    out.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(dataStart), all.end());
    return true;
}

std::string TestDataPath(const char* dataDir, const std::string& name) {
    return std::string(dataDir) + "/" + name;
}

} // namespace test
} // namespace kova
