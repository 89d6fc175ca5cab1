// Output gathered for one write: a plain growable byte buffer. Runs of received bytes are
// appended as block copies; the one-byte append (a control code's bytes) is a compare and a
// store.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "console/run_time_error.hpp"

namespace console {

class OutputBuffer {
public:
    void push(char ch) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = ch;
    }
    void append(std::string_view bytes) {
        if (bytes.size() > capacity_ - size_) grow(bytes.size());
        std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    OutputBuffer& operator+=(std::string_view bytes) {
        append(bytes);
        return *this;
    }
    OutputBuffer& operator+=(char ch) {
        push(ch);
        return *this;
    }
    // Room for at least extra more bytes, written in place behind the gathered ones and
    // counted by added; bytes written there beyond what added counts are not output.
    char* spaceFor(std::size_t extra) {
        if (extra > capacity_ - size_) grow(extra);
        return data_.get() + size_;
    }
    void added(std::size_t count) { size_ += count; }
    // Room for capacity bytes in all, taken at once: a buffer that grows by doubling holds
    // its old and its new memory for a moment, which would count twice in the peak.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow(capacity - size_);
    }
    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

private:
    void grow(std::size_t extra) {
        std::size_t capacity = capacity_ == 0 ? 4096 : capacity_ * 2;
        while (capacity - size_ < extra) capacity *= 2;
        std::unique_ptr<char[]> data(
            allocating(ERROR_OUT_OF_MEMORY, [capacity] { return new char[capacity]; }));
        if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace console
