// plimo-cli-evaluate.so: evaluate (cli/modules.h).
#include "cli/modules.h"

int PlimoCliEvaluate(const CommandArgs& args)
{
    return RunEvaluate(args);
}
