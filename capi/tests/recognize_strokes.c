/* Reads strokes ("x,y x,y ..." a line) on standard input and prints what libplimo says of
 * each, one JSON object a line in the format of `plimo-cli recognize --json`:
 *     recognize_strokes WEIGHTS < strokes
 * or trains into a file:
 *     recognize_strokes --train RECIPE ITERATIONS OUT
 * Exit status 1, with the library's message, when a call fails. */
#include <errno.h>
#include <plimo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxLine = 1 << 20, kMaxPoints = kMaxLine / 4 };

static int32_t xs[kMaxPoints], ys[kMaxPoints];

/* Parses "x,y x,y ..."; returns the number of points, or -1 when the line is malformed. */
static long ParseLine(char* line)
{
    long count = 0;
    char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!*p)
            return count;
        char* end;
        errno = 0;
        const long x = strtol(p, &end, 10);
        if (end == p || *end != ',' || errno)
            return -1;
        p = end + 1;
        const long y = strtol(p, &end, 10);
        if (end == p || errno || count == kMaxPoints)
            return -1;
        p = end;
        xs[count] = (int32_t)x;
        ys[count] = (int32_t)y;
        ++count;
    }
}

static void PrintFloat(const char* key, float value)
{
    printf(",\"%s\":%.9g", key, (double)value);
}

int main(int argc, char** argv)
{
    if (argc == 5 && !strcmp(argv[1], "--train")) {
        if (plimo_train(argv[2], strtol(argv[3], NULL, 10), argv[4]) != PLIMO_OK) {
            fprintf(stderr, "recognize_strokes: %s\n", plimo_last_error());
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: recognize_strokes WEIGHTS < strokes\n");
        return 2;
    }
    plimo_recognizer* recognizer = plimo_recognizer_new(argv[1]);
    if (!recognizer) {
        fprintf(stderr, "recognize_strokes: %s\n", plimo_last_error());
        return 1;
    }
    static char line[kMaxLine];
    for (long number = 1; fgets(line, sizeof line, stdin); ++number) {
        const long count = ParseLine(line);
        plimo_result r;
        if (count < 0 || plimo_recognize(recognizer, xs, ys, (size_t)count, 0, &r) != PLIMO_OK) {
            fprintf(stderr, "recognize_strokes: line %ld: %s\n", number,
                    count < 0 ? "malformed" : plimo_last_error());
            plimo_recognizer_free(recognizer);
            return 1;
        }
        if (r.id < 0) {
            printf("{\"line\":%ld,\"name\":null,\"id\":null,\"best\":null,\"second\":null,"
                   "\"rejected\":true}\n", number);
            continue;
        }
        /* Gesture names hold no character that JSON escapes. */
        printf("{\"line\":%ld,\"name\":\"%s\",\"id\":%d", number, r.name, r.id);
        PrintFloat("best", r.best);
        PrintFloat("second", r.second);
        printf(",\"rejected\":%s}\n", r.rejected ? "true" : "false");
        if (r.outputs[r.id] != r.best) {
            fprintf(stderr, "recognize_strokes: line %ld: best is not outputs[id]\n", number);
            return 1;
        }
    }
    plimo_recognizer_free(recognizer);
    return 0;
}
