#include "service/socket_service.hpp"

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

}  // namespace service
