// plimo-cli-evaluate.so: evaluate and adapt (cli/modules.h).
#include "cli/modules.h"

int PlimoCliEvaluate(const CommandArgs& args)
{
    return RunEvaluate(args);
}

int PlimoCliAdapt(const CommandArgs& args)
{
    return RunAdapt(args);
}
