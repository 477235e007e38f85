// Deterministic corruption of a valid encoding, for decoders that must
// reject bad peer data cleanly.  Every variant is handed over in a heap
// block of exactly its own size, so a read past the end is caught by the
// address sanitizer.
#ifndef DOVA_TEST_CORRUPT_H
#define DOVA_TEST_CORRUPT_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace DOVATest {

typedef std::function<void(const unsigned char *data, size_t len)> CorruptionFn;

namespace detail {
inline void call_exact(const unsigned char *src, size_t len, const CorruptionFn &fn) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[len ? len : 1]);
    if (len)
        std::memcpy(copy.get(), src, len);
    fn(copy.get(), len);
}
}  // namespace detail

// Every proper prefix, from empty up to one octet short.
inline void for_each_truncation(const std::vector<unsigned char> &valid, const CorruptionFn &fn) {
    for (size_t n = 0; n < valid.size(); ++n)
        detail::call_exact(valid.data(), n, fn);
}

// Same length, one change each: every bit flipped in turn, then every octet
// set to 0x00, 0xFF, 0x7F and 0x80 in turn (a variant equal to the valid
// input is skipped).
inline void for_each_mutation(const std::vector<unsigned char> &valid, const CorruptionFn &fn) {
    static const unsigned char values[] = {0x00, 0xff, 0x7f, 0x80};
    std::vector<unsigned char> v(valid);
    for (size_t i = 0; i < v.size(); ++i) {
        const unsigned char orig = v[i];
        for (int bit = 0; bit < 8; ++bit) {
            v[i] = static_cast<unsigned char>(orig ^ (1u << bit));
            detail::call_exact(v.data(), v.size(), fn);
        }
        for (unsigned char x : values) {
            if (x == orig)
                continue;
            v[i] = x;
            detail::call_exact(v.data(), v.size(), fn);
        }
        v[i] = orig;
    }
}

// All of the above: truncations first, then mutations.
inline void for_each_corruption(const std::vector<unsigned char> &valid, const CorruptionFn &fn) {
    for_each_truncation(valid, fn);
    for_each_mutation(valid, fn);
}

}  // namespace DOVATest

#endif
