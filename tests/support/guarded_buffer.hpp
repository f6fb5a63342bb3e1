// Buffers placed against PROT_NONE pages, so that a read or write one byte
// outside them faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace quench::test {

// `size` usable bytes; by default the last byte touches the guard page after
// them. With Align::Start the first byte touches the guard page before them.
class GuardedBuffer {
public:
    enum class Align { End, Start };

    explicit GuardedBuffer(std::size_t size, Align align = Align::End) : size_(size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t body = (size + page_ - 1) / page_ * page_;
        total_ = body + 2 * page_;
        void* map = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(map);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + body, page_, PROT_NONE);
        data_ = align == Align::End ? base_ + page_ + body - size : base_ + page_;
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    template <typename T>
    T* as() noexcept {
        return reinterpret_cast<T*>(data_);
    }
    void fill(std::uint8_t value) noexcept { std::memset(data_, value, size_); }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t page_ = 0;
    std::size_t total_ = 0;
};

}  // namespace quench::test
