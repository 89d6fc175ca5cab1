// The scripted service records what a client would assert on: calls, registers and pokes.
#include <gtest/gtest.h>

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

}  // namespace
