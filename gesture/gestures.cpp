/*
 * Keeps the fixed table of gestures, each a name with 16 ideal segment directions, and converts
 * between ids, names, angles and network features. A row's position in the table is the gesture's
 * id, so lookups by id are plain indexing and FindGesture searches the rows for a name. BestOutput
 * turns the network's outputs into such an id, while the encoders turn angles in degrees into the
 * cosines and sines the network takes as input. The table is constant, and the encoders write only
 * to the caller's vector.
 */
#include "gesture/gestures.h"

#include <cmath>
#include <cstring>

const double kDegreeToRadian = 3.1415926535 * (1.0 / 180.0);

namespace {

// Rows carry no id of their own: moving or inserting one renumbers the gestures after it, and a
// network trained with the old order would then give wrong names.
struct GestureRow {
    const char* name;
    float angles[kSegmentCount];  // segment 1 first
};

// clang-format off
const GestureRow kGestures[kGestureCount] = {
    {"up",               {180,180,180,180,180,180,180,180,180,180,180,180,180,180,180,180}},
    {"down",             {0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}},
    {"up-down",          {180,180,180,180,180,180,180,180,0,0,0,0,0,0,0,0}},
    {"down-up",          {0,0,0,0,0,0,0,0,180,180,180,180,180,180,180,180}},
    {"right",            {90,90,90,90,90,90,90,90,90,90,90,90,90,90,90,90}},
    {"left",             {270,270,270,270,270,270,270,270,270,270,270,270,270,270,270,270}},
    {"right-left",       {90,90,90,90,90,90,90,90,270,270,270,270,270,270,270,270}},
    {"left-right",       {270,270,270,270,270,270,270,270,90,90,90,90,90,90,90,90}},
    {"down-right",       {0,0,0,0,0,0,0,0,90,90,90,90,90,90,90,90}},
    {"up-left",          {180,180,180,180,180,180,180,180,270,270,270,270,270,270,270,270}},
    {"rectangle",        {0,0,0,0,90,90,90,90,180,180,180,180,270,270,270,270}},
    {"down-left",        {0,0,0,0,0,0,0,0,270,270,270,270,270,270,270,270}},
    {"up-right",         {180,180,180,180,180,180,180,180,90,90,90,90,90,90,90,90}},
    {"left arrow",       {300,300,300,300,300,300,300,300,60,60,60,60,60,60,60,60}},
    {"right arrow",      {60,60,60,60,60,60,60,60,300,300,300,300,300,300,300,300}},
    {"zigzag",           {90,90,90,90,90,310,310,310,310,310,310,90,90,90,90,90}},
    {"down arrow",       {45,45,45,45,45,45,45,45,135,135,135,135,135,135,135,135}},
    {"up arrow",         {135,135,135,135,135,135,135,135,45,45,45,45,45,45,45,45}},
    {"down-left cross",  {0,0,0,0,0,0,225,225,225,225,90,90,90,90,90,90}},
    {"down-right cross", {0,0,0,0,0,0,135,135,135,135,270,270,270,270,270,270}},
    {"helix",            {180,270,0,0,90,90,180,180,180,270,270,270,0,0,0,0}},
    {"triangle",         {323,323,323,323,323,90,90,90,90,90,90,217,217,217,217,217}},
    {"hour-glass",       {90,90,90,320,320,320,320,320,90,90,90,210,210,210,210,210}},
    {"flag",             {180,180,180,180,180,180,90,90,90,0,0,0,0,270,270,270}},
    {"circle",           {78.75f,56.25f,33.75f,11.25f,348.75f,326.25f,303.75f,281.25f,
                          258.75f,236.25f,213.75f,191.25f,168.75f,146.25f,123.75f,101.25f}},
    {"wave",             {101.25f,101.25f,123.75f,168.75f,168.75f,168.75f,146.25f,123.75f,
                          56.25f,33.75f,11.25f,11.25f,11.25f,56.25f,78.75f,78.75f}},
    {"N",                {180,180,180,180,180,40,40,40,40,40,40,180,180,180,180,180}},
    {"M",                {180,180,180,180,45,45,45,45,135,135,135,135,0,0,0,0}},
    {"W",                {30,30,30,30,30,150,150,150,30,30,30,150,150,150,150,150}},
};
// clang-format on

}  // namespace

// The id must be 0 ... 28, so a caller holding FindGesture's -1 has to test it first. The returned
// text is a literal that lives as long as the program.
const char* GestureName(GestureId id)
{
    return kGestures[id].name;
}

float PrototypeAngle(GestureId id, int i)
{
    return kGestures[id].angles[i];
}

GestureId FindGesture(const std::string& name)
{
    // The match is exact, case included: "N" is found, "n" gives -1.
    for (GestureId id = 0; id < kGestureCount; ++id)
        if (name == kGestures[id].name)
            return id;
    return -1;
}

GestureId BestOutput(const FloatVector& outputs)
{
    // Needs at least one output, since the first is the starting maximum.
    float best = outputs[0];
    GestureId id = 0;
    for (GestureId i = 0; i < static_cast<GestureId>(outputs.size()); ++i) {
        // Strictly less, so a later equal output does not take over: 0.2, 0.7, 0.7 gives 1.
        if (best < outputs[i]) {
            best = outputs[i];
            id = i;
        }
    }
    return id;
}

void EncodeDirections(const float* angles, FloatVector& input)
{
    // The caller sizes `input` beforehand, as its size decides how many angles are read: 32
    // entries take 16 angles.
    for (size_t i = 0; i < input.size() / 2; ++i)
        EncodeDirection(angles[i], i, input);
}

void EncodeDirection(float angle, size_t i, FloatVector& input)
{
    const double radians = static_cast<double>(angle) * kDegreeToRadian;
    input[i] = static_cast<float>(std::cos(radians));
    // With 32 entries, segment 3 at 90 degrees puts about 0 in input[3] and 1 in input[19].
    input[input.size() / 2 + i] = static_cast<float>(std::sin(radians));
}
