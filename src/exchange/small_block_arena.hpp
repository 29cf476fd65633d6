#pragma once

// A memory resource for the phase builder's per-tile lists. A phase touches many tiles and most
// hold only a few items, so most of these lists stay small: blocks up to SMALL_BLOCK bytes are
// carved from large buffers and given back only with the arena, which spares the heap an
// allocation and a release per list. Larger blocks, of the lists that grow, come from the heap and
// go back to it as usual; a list leaves behind at most its few small blocks as it grows.

#include <cstddef>
#include <memory_resource>

namespace tarnwick::exchange::detail {

class SmallBlockArena final : public std::pmr::memory_resource {
public:
    static constexpr std::size_t SMALL_BLOCK = 256;

    SmallBlockArena() = default;
    SmallBlockArena(const SmallBlockArena&) = delete;
    SmallBlockArena& operator=(const SmallBlockArena&) = delete;
    ~SmallBlockArena() override = default;

private:
    static constexpr std::size_t FIRST_BUFFER = 16 * 1024;

    [[nodiscard]] static bool small(std::size_t bytes, std::size_t alignment) noexcept {
        return bytes <= SMALL_BLOCK && alignment <= alignof(std::max_align_t);
    }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        return small(bytes, alignment) ? small_blocks_.allocate(bytes, alignment)
                                       : std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        if (!small(bytes, alignment)) {
            std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        }
    }
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::pmr::monotonic_buffer_resource small_blocks_{FIRST_BUFFER,
                                                      std::pmr::new_delete_resource()};
};

} // namespace tarnwick::exchange::detail
