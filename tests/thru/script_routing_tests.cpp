// A thru connection inside a whole script: the script sends through its output port to the
// loopback device, the loopback source feeds the thru connection, and the connection's output
// arrives as a Read event on the script's own virtual destination.
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "thru_test.h"

namespace thru_test {
namespace {

class ThruScriptTest : public midi_test::PortsTest {};

TEST_F(ThruScriptTest, SentNotesComeBackMappedAndTransposed) {
  const pf::DefaultSetup s = pf::Default();
  Obj client = Client("thru script");
  Obj out = OutputPort(client);
  Obj target = Make("MidiEndpointVKT");
  Call(client, "CreateDestination", {Value(Str("thru in")), Value(target)});
  ASSERT_EQ(Lasterror(client), 0);
  ListenRead(target);

  // Entries name their endpoints by object only; the unique IDs stay 0.
  Obj params = Make("MidiThruConnectionParamsVKT");
  Obj from = Make("MidiThruConnectionEndpointVKT");
  ASSERT_FALSE(H().Set(from, "Endpoint", Value(Endpoint(client, s.loopbackSource))).exception);
  Obj to = Make("MidiThruConnectionEndpointVKT");
  ASSERT_FALSE(H().Set(to, "Endpoint", Value(target)).exception);
  ASSERT_FALSE(H().Assign(params, "Source", {Value(0)}, Value(from)).exception);
  ASSERT_FALSE(H().Assign(params, "Destination", {Value(0)}, Value(to)).exception);
  for (int64_t i = 0; i < 16; ++i)
    ASSERT_FALSE(H().Assign(params, "ChannelMap", {Value(i)}, Value(i == 0 ? 3 : i)).exception);
  ASSERT_FALSE(H().Set(params, "HighNote", Value(127)).exception);
  Obj transpose = Make("MidiThruConnectionTransformVKT");
  ASSERT_FALSE(H().Set(transpose, "Transform", Value(kAdd)).exception);
  ASSERT_FALSE(H().Set(transpose, "Parameter", Value(7)).exception);
  ASSERT_FALSE(H().Set(params, "NoteNumber", Value(transpose)).exception);
  Obj thru = Make("MidiThruConnectionVKT");
  Call(thru, "Create", {Value(nullptr), Value(params)});
  ASSERT_EQ(Lasterror(thru), 0);

  Obj loopback = Endpoint(client, s.loopbackDestination);
  Call(client, "Send",
       {Value(out), Value(loopback),
        Value(List({{0, std::string("\x90\x3C\x64\x81\x40\x00", 6)}}))});
  ASSERT_EQ(Lasterror(client), 0);
  ASSERT_TRUE(H().RunUntil([&] { return !reads_.empty(); }));
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].self, target);
  std::string arrived;
  for (const midi_test::Pkt& p : reads_[0].packets) arrived += p.bytes;
  EXPECT_EQ(arrived, std::string("\x93\x43\x64\x81\x47\x00", 6));

  // Closed, the connection routes nothing more.
  Call(thru, "Close");
  EXPECT_EQ(Lasterror(thru), 0);
  Call(client, "Send", {Value(out), Value(loopback), Value(List({{0, "\x90\x3C\x64"}}))});
  Deliver();  // the loopback's hop
  Deliver();  // and the connection's, were it still there
  EXPECT_EQ(reads_.size(), 1u);
  Call(client, "Close");
}

}  // namespace
}  // namespace thru_test
