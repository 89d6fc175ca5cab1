// The scripted service records what a client would assert on: calls, registers and pokes.
#include <gtest/gtest.h>

#include <array>

#include "service/socket_service.hpp"
#include "tests/support/fake_socket_service.hpp"

namespace {

using Fake = support::FakeSocketService;

TEST(FakeSocketService, AnswersFromTheScriptAndRecordsTheSequence) {
    Fake fake;
    fake.blockOffset = 0xFFF8;
    fake.script = {{}, {}, Fake::bytes("hi"), Fake::failure(54)};
    fake.fallback = Fake::nothingYet();
    service::ServiceBinding binding{fake};

    binding.input.ax = service::functionCode(service::SI_PROBE);
    service::callService(binding);
    EXPECT_EQ(binding.output.cx, service::PROBE_ANSWER);
    binding.input = {service::functionCode(service::SI_SOCKET), 0, 1, 1};
    service::callService(binding);
    binding.blockSegment = binding.output.cx;
    binding.blockOffset = binding.output.dx;
    EXPECT_EQ(binding.blockSegment, fake.segment);
    service::pokeBlock(binding, 7, 1);
    service::pokeBlock(binding, 8, 2);  // 0xFFF8 + 8 wraps to 0
    binding.input.ax = service::functionCode(service::SI_RECV);
    binding.input.cx = 200;
    service::callService(binding);
    EXPECT_EQ(binding.output.ax, 2);
    EXPECT_EQ(service::peekBlock(binding, 17), 'i');
    EXPECT_EQ(fake.memory[9], 'i');  // block offset 17 is segment offset 9
    service::callService(binding);
    EXPECT_EQ(binding.output.cx, 54);
    service::callService(binding);
    EXPECT_EQ(binding.output.cx, service::CODE_NOTHING_YET);

    EXPECT_EQ(fake.memory[0], 2);
    EXPECT_EQ(fake.sequence(),
              "SI_PROBE SI_SOCKET(cx=1,dx=1) poke(7=1,2) SI_RECV(cx=200,dx=1) "
              "SI_RECV(cx=200,dx=1) SI_RECV(cx=200,dx=1)");
    ASSERT_EQ(fake.calls.size(), 5u);
    EXPECT_EQ(fake.calls[1].output.dx, 0xFFF8);
}

// Received bytes are read where they lie, unless they wrap at the end of the segment or the
// service shows no memory; either way they are the bytes peekBlock gives one by one.
struct HiddenMemory final : service::SocketService {
    void interrupt(const service::RegisterBlock&, service::RegisterBlock&) override {}
    void storeByte(std::uint16_t, std::uint16_t, std::uint8_t) override {}
    std::uint8_t loadByte(std::uint16_t, std::uint16_t offset) const override {
        return static_cast<std::uint8_t>(offset * 7);
    }
};

TEST(ServiceBinding, ViewOfBlockBytesReadsInPlaceOrCopiesWhatWraps) {
    for (const int blockOffset : {0x0000, 0xFF00, 0xFF80, 0xFFF8}) {
        SCOPED_TRACE(blockOffset);
        Fake fake;
        HiddenMemory hidden;
        for (std::size_t i = 0; i < fake.memory.size(); ++i)
            fake.memory[i] = static_cast<std::uint8_t>(i * 7);
        for (service::SocketService* shown : {static_cast<service::SocketService*>(&fake),
                                              static_cast<service::SocketService*>(&hidden)}) {
            service::ServiceBinding binding{*shown};
            binding.blockSegment = fake.segment;
            binding.blockOffset = static_cast<std::uint16_t>(blockOffset);
            std::array<std::uint8_t, 200> scratch{};
            const service::BlockView block =
                service::viewBlockBytes(binding, 16, 200, scratch.data());
            const std::uint8_t* view = block.bytes;
            const bool inPlace = shown == &fake && (blockOffset + 16) % 0x10000 + 200 <= 0x10000;
            EXPECT_EQ(view != scratch.data(), inPlace);
            // In place, the rest of the segment may be read; a copy holds just the bytes.
            EXPECT_EQ(block.readable,
                      inPlace ? 0x10000u - (blockOffset + 16) % 0x10000 : std::size_t{200});
            for (std::uint16_t i = 0; i < 200; ++i)
                ASSERT_EQ(view[i], static_cast<std::uint8_t>((blockOffset + 16 + i) * 7)) << i;
        }
    }
}
}  // namespace
