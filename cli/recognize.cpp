// plimo-cli recognize: strokes in, gesture names out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/bus_cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "gesture/gesture_model.h"
#include "cli/stroke_parser.h"

namespace {

const char* const kHelp =
    "usage: plimo-cli recognize [--weights FILE] [--reject]\n"
    "                           [--announce [--bus ADDR] [--wait-peers N]] [FILE]\n"
    "\n"
    "Reads strokes from FILE (or standard input), one stroke per line as blank-separated\n"
    "integer points \"x,y x,y ...\" in window coordinates (x right, y down), and prints the\n"
    "name of each stroke's gesture on a line of its own. Consecutive duplicate points are\n"
    "dropped, as the window drops a move to the same position. A stroke with fewer than two\n"
    "distinct points is rejected and prints an empty line, so output line N always answers\n"
    "input line N.\n"
    "\n"
    "  --weights FILE   weight file to recognise with (default test.dat)\n"
    "  --reject         \"I don't know\": a stroke too small to carry a direction, or one the\n"
    "                   network is not confident about, prints an empty line (and is not\n"
    "                   announced)\n"
    "  --announce       also send \"PlimoGesture=<name>\" on the Ivy bus for each stroke named,\n"
    "                   as the window does, after waiting up to 5 s for peers to join\n"
    "  --bus ADDR       bus for --announce (default: $IVYBUS, else 127.255.255.255:2010)\n"
    "  --wait-peers N   peers to wait for before the first announcement (default 1); exit\n"
    "                   status 1 if an announcement reaches no application\n"
    "\n"
    "All input is read and checked before anything is printed: a malformed line stops the\n"
    "run with an error naming the line, and nothing is printed on standard output.\n";

// Reads every stroke of `in`; throws with "<source>:<line>: reason" on a malformed line.
std::vector<PointVector> ReadStrokes(std::istream& in, const std::string& source)
{
    std::vector<PointVector> strokes;
    std::string line;
    std::string error;
    for (size_t number = 1; std::getline(in, line); ++number) {
        PointVector points;
        if (!ParseStrokeLine(line, points, error))
            throw std::runtime_error(source + ":" + std::to_string(number) + ": " + error);
        strokes.push_back(std::move(points));
    }
    if (in.bad())
        throw std::runtime_error(source + ": read error");
    return strokes;
}

}  // namespace

int RunRecognize(const CommandArgs& args)
{
    const COptions options(args, {"weights", "bus", "wait-peers"}, {"help", "announce", "reject"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.Positionals().size() > 1)
        throw CUsageError("at most one input file");

    CNeuralNetwork net = MakeGestureNetwork();
    net.LoadWeights(options.Get("weights", kDefaultWeightFile));

    std::vector<PointVector> strokes;
    if (options.Positionals().empty()) {
        strokes = ReadStrokes(std::cin, "<stdin>");
    } else {
        const std::string& path = options.Positionals().front();
        std::ifstream file(path);
        if (!file)
            throw std::runtime_error("'" + path + "': cannot open: " + std::strerror(errno));
        strokes = ReadStrokes(file, path);
    }

    const std::unique_ptr<CGestureAnnouncer> announcer = StartAnnouncer(options);
    bool reached = true;
    std::vector<std::string> names;
    for (const PointVector& points : strokes) {
        const std::optional<GestureId> id =
            RecognizePoints(net, points, options.Has("reject")).Gesture();
        names.push_back(id ? GestureName(*id) : "");
    }
    for (const std::string& name : names) {
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        reached = AnnounceGesture(announcer.get(), name) && reached;
    }
    return std::fflush(stdout) == 0 && reached ? 0 : 1;
}
