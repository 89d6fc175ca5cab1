#include "service/socket_service.hpp"

#include <algorithm>
#include <cstring>

namespace service {

void callService(ServiceBinding& binding) {
    RegisterBlock result = binding.input;
    binding.service.interrupt(binding.input, result);
    binding.output = result;
}

void pokeBlock(ServiceBinding& binding, std::uint16_t offset, std::uint8_t value) {
    binding.service.storeByte(binding.blockSegment,
                              static_cast<std::uint16_t>(binding.blockOffset + offset), value);
}

void peekBlockBytes(const ServiceBinding& binding, std::uint16_t offset, std::size_t count,
                    std::uint8_t* out) {
    (void)peekBlock(binding, offset);  // learns the segment's memory
    if (binding.blockMemory == nullptr) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = peekBlock(binding, static_cast<std::uint16_t>(offset + i));
        return;
    }
    // Offsets wrap at 16 bits: copy up to the end of the segment, then from its start.
    const auto start = static_cast<std::uint16_t>(binding.blockOffset + offset);
    const std::size_t first = std::min<std::size_t>(count, 0x10000u - start);
    std::memcpy(out, binding.blockMemory + start, first);
    if (count > first) std::memcpy(out + first, binding.blockMemory, count - first);
}

}  // namespace service
