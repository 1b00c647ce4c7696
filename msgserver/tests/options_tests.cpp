// The server's command line.
#include <gtest/gtest.h>

#include "msgserver/msgpump.h"

namespace {

using namespace orbi::msgpump;

// Without `wrong`, a non-empty message from ParseOptions fails the test at once; with it, the
// message goes to the caller, who must check it.
Options Parse(std::vector<const char*> args, std::string* wrong = nullptr)
{
    // Takes the place of argv[0], so even an empty list reaches ParseOptions with a count of 1.
    args.insert(args.begin(), "Msgpump32");
    Options o;
    const std::string w = ParseOptions(static_cast<int>(args.size()), args.data(), o);
    if (wrong)
        *wrong = w;
    else
        EXPECT_EQ(w, "");
    return o;
}

TEST(MsgpumpOptions, WithoutArgumentsTheQuestionIsAnsweredNoAndTheSettingsChooseTheCard)
{
    const Options o = Parse({});
    EXPECT_EQ(o.crashAnswer, IDNO);
    EXPECT_EQ(o.output, OutputChoice::Settings);
    EXPECT_FALSE(o.help);
}

TEST(MsgpumpOptions, EachOptionSetsItsChoice)
{
    EXPECT_EQ(Parse({"--crash-answer=yes"}).crashAnswer, IDYES);
    // A repeated option is no error: the later value replaces the earlier one.
    EXPECT_EQ(Parse({"--crash-answer=yes", "--crash-answer=no"}).crashAnswer, IDNO);
    EXPECT_EQ(Parse({"--output=default"}).output, OutputChoice::AlsaDefault);
    EXPECT_EQ(Parse({"--output=null"}).output, OutputChoice::Null);
    EXPECT_EQ(Parse({"--output=jack"}).output, OutputChoice::Jack);
    // Only the colon after "alsa" separates: the device "hw:1,0" keeps its own colon and comma.
    const Options alsa = Parse({"--output=alsa:hw:1,0"});
    EXPECT_EQ(alsa.output, OutputChoice::Alsa);
    EXPECT_EQ(alsa.alsaDevice, "hw:1,0");
    const Options wav = Parse({"--output=wav:/tmp/a b.wav"});
    EXPECT_EQ(wav.output, OutputChoice::Wav);
    EXPECT_EQ(wav.wavFile, "/tmp/a b.wav");
    EXPECT_TRUE(Parse({"--help"}).help);
    EXPECT_TRUE(Parse({"--stop"}).stop);
}

TEST(MsgpumpOptions, AWrongArgumentIsNamed)
{
    const struct {
        const char* arg;
        const char* said;
    } cases[] = {
        {"--crash-answer=maybe", "maybe"},
        {"--crash-answer=", "--crash-answer="},
        {"--output=wav:", "wav:"},
        {"--output=alsa:", "alsa:"},
        {"--output=hw:0", "hw:0"},
        {"--verbose", "--verbose"},
    };
    // `said` is the part of the message that must name the culprit: "--output=hw:0" has no "alsa:"
    // before its device, so "hw:0" is named.
    for (const auto& c : cases) {
        std::string wrong;
        Parse({c.arg}, &wrong);
        // An argument wrongly accepted fails here too, since an empty message contains none of the
        // fragments.
        EXPECT_NE(wrong.find(c.said), std::string::npos) << c.arg << ": " << wrong;
    }
}

}  // namespace
