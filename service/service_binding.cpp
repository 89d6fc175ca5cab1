#include "service/socket_service.hpp"

#include <cstring>

namespace service {

// A register the service leaves alone comes back as it went in. The answer goes straight
// into the output block: no copy of it after the call.
void callService(ServiceBinding& binding) {
    binding.output = binding.input;
    binding.service.interrupt(binding.input, binding.output);
}

void pokeBlock(ServiceBinding& binding, std::uint16_t offset, std::uint8_t value) {
    binding.service.storeByte(binding.blockSegment,
                              static_cast<std::uint16_t>(binding.blockOffset + offset), value);
}

const std::uint8_t* viewBlockBytes(const ServiceBinding& binding, std::uint16_t offset,
                                   std::size_t count, std::uint8_t* scratch) {
    (void)peekBlock(binding, offset);  // learns the segment's memory
    const auto start = static_cast<std::uint16_t>(binding.blockOffset + offset);
    if (binding.blockMemory != nullptr && count <= 0x10000u - start)
        return binding.blockMemory + start;
    if (binding.blockMemory == nullptr) {
        for (std::size_t i = 0; i < count; ++i)
            scratch[i] = peekBlock(binding, static_cast<std::uint16_t>(offset + i));
        return scratch;
    }
    // Offsets wrap at 16 bits: the part up to the end of the segment, then from its start.
    const std::size_t first = 0x10000u - start;
    std::memcpy(scratch, binding.blockMemory + start, first);
    std::memcpy(scratch + first, binding.blockMemory, count - first);
    return scratch;
}

std::size_t blockBytesInPlace(const ServiceBinding& binding, std::uint16_t offset) {
    (void)peekBlock(binding, offset);  // learns the segment's memory
    if (binding.blockMemory == nullptr) return 0;
    return 0x10000u - static_cast<std::uint16_t>(binding.blockOffset + offset);
}

}  // namespace service
