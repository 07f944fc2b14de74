// plimo-cli recognize: strokes in, gesture names out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/announcer.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/stroke_parser.h"
#include "cli/terminal_text.h"
#include "cli/weights.h"
#include "gesture/gesture_model.h"

namespace {

const char* const kHelp =
    "usage: plimo-cli recognize [--weights FILE] [--json] [--reject]\n"
    "                           [--announce [--bus ADDR] [--wait-peers N]] [FILE]\n"
    "\n"
    "Reads strokes from FILE (or standard input), one stroke per line as blank-separated\n"
    "integer points \"x,y x,y ...\" in window coordinates (x right, y down), and prints the\n"
    "name of each stroke's gesture on a line of its own. Consecutive duplicate points are\n"
    "dropped, as the window drops a move to the same position. A stroke with fewer than two\n"
    "distinct points is rejected and prints an empty line, so every well-formed input line\n"
    "gets exactly one output line.\n"
    "\n"
    "  --weights FILE   weight file to recognise with (default test.dat)\n"
    "  --json           print one JSON object a line instead of the name, e.g.\n"
    "                   {\"line\":1,\"name\":\"circle\",\"id\":24,\"best\":0.98,\n"
    "                    \"second\":0.01,\"rejected\":false}: the gesture of the largest\n"
    "                   output, that output and the second largest; null name, id, best\n"
    "                   and second for a stroke with no direction\n"
    "  --reject         \"I don't know\": a stroke too small to carry a direction, or one the\n"
    "                   network is not confident about, prints an empty line (with --json,\n"
    "                   its object says \"rejected\":true) and is not announced\n"
    "  --announce       also send \"PlimoGesture=<name>\" on the Ivy bus for each stroke named,\n"
    "                   as the window does, after waiting up to 5 s for peers to join\n"
    "  --bus ADDR       bus for --announce (default: $IVYBUS, else 127.255.255.255:2010)\n"
    "  --wait-peers N   peers to wait for before the first announcement (default 1); exit\n"
    "                   status 1 if an announcement reaches no application\n"
    "\n"
    "Each name is printed (and flushed) as soon as its line is read, and with --announce\n"
    "announced then, so strokes can be piped in one by one. A malformed line gets an error\n"
    "naming the line on standard error and no output line; the run goes on with the next\n"
    "line and exits with status 1 at the end.\n";

// What a run has met so far.
struct CRunStatus {
    bool malformed = false;  // a line was not a stroke
    bool reached = true;     // every announcement reached an application
};

// Names every stroke of `in` as its line is read (as a name, or with `json` as the JSON
// object of RecognitionJson; with rejection when `reject` is set); a malformed line is
// reported on stderr as "<source>:<line>: reason" and skipped. Throws on a read error.
void RecognizeLines(std::istream& in, const std::string& source, const CNeuralNetwork& net,
                    bool json, bool reject, IGestureAnnouncer* announcer, CRunStatus& status)
{
    // Filled by ReadStrokeLine and printed only for a malformed line.
    std::string error;
    CStrokeRecord stroke;  // its point buffer is reused line after line, never copied
    for (size_t number = 1;; ++number) {
        const CStrokeLine read = ReadStrokeLine(in, stroke.m_points, error);
        if (read == CStrokeLine::kEnd)
            break;
        if (read == CStrokeLine::kMalformed) {
            // Both the file name and the reason may carry bytes from outside, so both are escaped
            // before they reach the terminal.
            std::fprintf(stderr, "plimo-cli recognize: %s:%zu: %s\n",
                         EscapeControls(source).c_str(), number, EscapeControls(error).c_str());
            // Remembered instead of thrown, so that the remaining lines are still read;
            // RunRecognize turns it into the exit status.
            status.malformed = true;
            continue;
        }
        // The points were read straight into the record's buffer, so its separate count must be
        // brought into line before the stroke is recognised.
        stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
        const CRecognition recognition = RecognizeStroke(net, stroke, reject);
        // No id means there is no gesture to name. The name is then empty, which in text mode
        // prints the empty line that keeps output lines in step with the well-formed input lines.
        const std::optional<GestureId> id = recognition.Gesture();
        const std::string name = id ? GestureName(*id) : "";
        // The JSON form is built from the whole recognition, not from the name, but the name is
        // needed in both modes for the announcement below.
        const std::string line =
            json ? RecognitionJson(static_cast<long>(number), recognition) : name;
        std::printf("%s\n", line.c_str());
        // Standard output is block-buffered when it is a pipe, so without this flush a reader
        // feeding strokes one by one would wait for its answer. It also puts the name out before
        // the announcement is made.
        std::fflush(stdout);
        // The call stands to the left of && so that it runs for every stroke. With the operands
        // swapped, the first announcement that reached nobody would silence all later ones. Once
        // false, the flag stays false.
        status.reached = AnnounceGesture(announcer, name) && status.reached;
    }
    // The loop ends on kEnd, and the stream's bad bit is what tells a failed read from the plain
    // end of the input. The exception makes the command exit with status 1, with the lines already
    // printed left standing.
    if (in.bad())
        throw std::runtime_error(source + ": read error");
}

}  // namespace

int RunRecognize(const CommandArgs& args)
{
    // The values of "bus" and "wait-peers" are not used in this function; they are accepted here
    // because the same options object is handed to StartAnnouncer.
    const COptions options(args, {"weights", "bus", "wait-peers"},
                           {"help", "announce", "json", "reject"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.Positionals().size() > 1)
        throw CUsageError("at most one input file");

    CNeuralNetwork net = MakeGestureNetwork();
    // Done before the input is opened, so an unusable weight file ends the run before any stroke
    // is read.
    LoadWeightFile(net, options.Get("weights", kDefaultWeightFile), "recognize");

    std::ifstream file;
    // Points either at std::cin or at the local file stream, which is declared outside the if
    // below so that it is still open while RecognizeLines reads.
    std::istream* in = &std::cin;
    std::string source = "<stdin>";
    if (!options.Positionals().empty()) {
        source = options.Positionals().front();
        file.open(source);
        if (!file)
            throw std::runtime_error("'" + source + "': cannot open: " + std::strerror(errno));
        in = &file;
    }

    // Started only once the weights are loaded and the input is open, so a wrong file name fails
    // without touching the bus. The pointer owns the announcer until this function returns;
    // RecognizeLines merely borrows it.
    const std::unique_ptr<IGestureAnnouncer> announcer = StartAnnouncer(options);
    CRunStatus status;
    RecognizeLines(*in, source, net, options.Has("json"), options.Has("reject"), announcer.get(),
                   status);
    // The conditional applies to the whole && chain: one malformed line among ten gives 1, even
    // though the other nine were named. When the flush fails, CheckStandardOutput in main prints
    // the message.
    return std::fflush(stdout) == 0 && status.reached && !status.malformed ? 0 : 1;
}
