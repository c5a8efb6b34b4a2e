// A growing text buffer on the library's memory wrappers, so that what it hands
// out can be freed with wsifree and allocation failure injection reaches it.
// It never throws: a failed growth leaves it marked failed, and further
// appends do nothing.
#pragma once

#include <stddef.h>
#include <string.h>

#include <wbemuldari/status.h>

namespace kestro {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { wsifree(data_); }

    bool append(const char *text, size_t n) {
        char *at = extend(n);
        if (at) memcpy(at, text, n);
        return at != nullptr;
    }
    bool append(const char *text) { return append(text, strlen(text)); }
    bool appendRepeated(char c, size_t n) {
        char *at = extend(n);
        if (at) memset(at, c, n);
        return at != nullptr;
    }

    size_t size() const { return len_; }
    bool failed() const { return failed_; }
    // The text so far, or null while nothing has been appended.
    const char *data() const { return data_; }

    // Hands the text over (null after a failure or while empty) and starts afresh.
    char *take() {
        char *out = failed_ ? nullptr : data_;
        if (failed_) wsifree(data_);
        data_ = nullptr;
        len_ = cap_ = 0;
        failed_ = false;
        return out;
    }
    // Cuts the text back to its first n bytes, keeping the room it has.
    void truncate(size_t n) {
        if (n >= len_) return;
        len_ = n;
        data_[len_] = '\0';
    }
    // Forgets the text and any failure.
    void clear() { wsifree(take()); }

    // Exchanges contents with another buffer.
    void swap(TextBuffer &other) {
        char *d = data_;
        size_t l = len_, c = cap_;
        bool f = failed_;
        data_ = other.data_, len_ = other.len_, cap_ = other.cap_, failed_ = other.failed_;
        other.data_ = d, other.len_ = l, other.cap_ = c, other.failed_ = f;
    }

private:
    // Makes room for n more bytes and counts them in; where to write them, or
    // null after a failure. An empty extension needs no room.
    char *extend(size_t n) {
        if (failed_) return nullptr;
        if (n == 0) return data_ ? data_ + len_ : const_cast<char *>(kEmpty);
        if (n > (size_t)-1 / 2 - len_) return fail();
        size_t need = len_ + n + 1;
        if (need > cap_) {
            size_t cap = cap_ ? cap_ : 64;
            while (cap < need) cap *= 2;
            void *grown = wsirealloc(data_, cap);
            if (!grown) return fail();
            data_ = static_cast<char *>(grown);
            cap_ = cap;
        }
        char *at = data_ + len_;
        len_ += n;
        data_[len_] = '\0';
        return at;
    }
    char *fail() {
        failed_ = true;
        return nullptr;
    }
    static constexpr char kEmpty[1] = {};

    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

}  // namespace kestro
