/*
 * Turns the command line into the Options that main acts on, and holds the usage text. Arguments
 * are taken from left to right, so a repeated option overrides the earlier one. The first wrong
 * argument ends the parse with a message, which main prints before the usage text and exits with
 * 2.
 */
#include <string>

#include "msgserver/msgpump.h"

namespace orbi::msgpump {

const char* const kUsage =
    "Usage: Msgpump32 [--crash-answer=yes|no] [--output=default|jack|alsa:DEVICE|null|wav:FILE]\n"
    "       Msgpump32 --stop\n"
    "  --crash-answer  answer to the question asked after an engine start that never came back:\n"
    "                  yes ends at once without starting the engine, no starts it (the default)\n"
    "  --output        the card sound goes to from this start on: ALSA's default device, the\n"
    "                  JACK server (joined when it starts, the null card standing in until\n"
    "                  then), the ALSA PCM DEVICE (\"hw:0,0\", as \"aplay -L\" names it), the\n"
    "                  null card, or the WAV-file card writing FILE (each output start keeps\n"
    "                  earlier files and writes the next number: out.wav, out-2.wav ...);\n"
    "                  without it the hardware settings choose\n"
    "  --stop          stops the message server that runs for this user (as SIGTERM does) and\n"
    "                  waits for its end\n";

std::string ParseOptions(int argc, const char* const* argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Gives the text after `name`, or null when nothing follows, so a bare "--output=" ends up
        // as an unknown argument. The pointer points into `arg` and is valid for this pass only.
        const auto value = [&](std::string_view name) -> const char* {
            return arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 ? arg.c_str() + name.size()
                                                                                       : nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so "--help --bad" is still an error.
            options.help = true;
        } else if (arg == "--stop") {
            options.stop = true;
        } else if (const char* answer = value("--crash-answer=")) {
            const std::string a = answer;
            if (a == "yes")
                options.crashAnswer = IDYES;
            else if (a == "no")
                options.crashAnswer = IDNO;
            else
                return "--crash-answer takes yes or no, not \"" + a + "\"";
        } else if (const char* output = value("--output=")) {
            const std::string o = output;
            if (o == "default") {
                options.output = OutputChoice::AlsaDefault;
            } else if (o == "null") {
                options.output = OutputChoice::Null;
            } else if (o == "jack") {
                options.output = OutputChoice::Jack;
            } else if (o.rfind("alsa:", 0) == 0 && o.size() > 5) {
                // Only the first five characters are cut: "alsa:hw:0,0" gives "hw:0,0", while
                // "alsa:" alone is refused.
                options.output = OutputChoice::Alsa;
                options.alsaDevice = o.substr(5);
            } else if (o.rfind("wav:", 0) == 0 && o.size() > 4) {
                // A relative path is kept as typed; ChooseOutput makes it absolute before storing
                // it.
                options.output = OutputChoice::Wav;
                options.wavFile = o.substr(4);
            } else {
                return "--output takes default, jack, alsa:DEVICE, null or wav:FILE, not \"" + o + "\"";
            }
        } else {
            return "unknown argument \"" + arg + "\"";
        }
    }
    return {};
}

}  // namespace orbi::msgpump
