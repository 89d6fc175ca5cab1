#include "service/socket_service.hpp"

#include <cstring>

namespace service {

// The service answers all eight registers itself (those it leaves alone as they went in),
// straight into the output block: no copy before or after the call.
void callService(ServiceBinding& binding) {
    binding.service.interrupt(binding.input, binding.output);
}

void pokeBlock(ServiceBinding& binding, std::uint16_t offset, std::uint8_t value) {
    binding.service.storeByte(binding.blockSegment,
                              static_cast<std::uint16_t>(binding.blockOffset + offset), value);
}

void pokeBlockBytes(ServiceBinding& binding, std::uint16_t offset, const std::uint8_t* bytes,
                    std::size_t count) {
    binding.service.storeBytes(binding.blockSegment,
                               static_cast<std::uint16_t>(binding.blockOffset + offset), bytes,
                               count);
}

namespace {

// The memory of the block's segment, asked of the service once per segment.
const std::uint8_t* blockMemory(ServiceBinding& binding) {
    if (binding.memorySegment != binding.blockSegment) {
        binding.blockMemory = binding.service.segmentMemory(binding.blockSegment);
        binding.memorySegment = binding.blockSegment;
    }
    return binding.blockMemory;
}

}  // namespace

std::uint8_t peekBlock(ServiceBinding& binding, std::uint16_t offset) {
    const auto address = static_cast<std::uint16_t>(binding.blockOffset + offset);
    if (const std::uint8_t* memory = blockMemory(binding); memory != nullptr)
        return memory[address];
    return binding.service.loadByte(binding.blockSegment, address);
}

BlockView viewBlockBytesInPlace(ServiceBinding& binding, std::uint16_t offset, std::size_t count) {
    (void)blockMemory(binding);
    const auto start = static_cast<std::uint16_t>(binding.blockOffset + offset);
    const std::size_t inPlace = 0x10000u - start;
    if (binding.blockMemory != nullptr && count <= inPlace)
        return {binding.blockMemory + start, inPlace};
    return {nullptr, 0};
}

BlockView viewBlockBytes(ServiceBinding& binding, std::uint16_t offset, std::size_t count,
                         std::uint8_t* scratch) {
    if (const BlockView view = viewBlockBytesInPlace(binding, offset, count); view.bytes != nullptr)
        return view;
    const auto start = static_cast<std::uint16_t>(binding.blockOffset + offset);
    const std::size_t inPlace = 0x10000u - start;
    if (binding.blockMemory == nullptr) {
        for (std::size_t i = 0; i < count; ++i)
            scratch[i] = peekBlock(binding, static_cast<std::uint16_t>(offset + i));
        return {scratch, count};
    }
    // Offsets wrap at 16 bits: the part up to the end of the segment, then from its start.
    std::memcpy(scratch, binding.blockMemory + start, inPlace);
    std::memcpy(scratch + inPlace, binding.blockMemory, count - inPlace);
    return {scratch, count};
}

}  // namespace service
