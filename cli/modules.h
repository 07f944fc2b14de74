// plimo-cli itself links no Qt, so that train and recognize start like a C tool. What needs
// Qt lives in modules beside the executable, each loaded only by the command that uses it:
//
//   plimo-cli-bus.so       listen, send, recognize --announce   Qt Core and Network
//   plimo-cli-evaluate.so  evaluate, adapt                      Qt Core (the XML gesture logs)
//   plimo-cli-plot.so      evaluate --plot's picture            Qt Gui (text needs fonts)
//
// Each module exports the C-named entry points below; the types they pass are plimo-cli's
// own, built by the same compiler in the same tree.
#pragma once

#include <string>

#include "cli/commands.h"

class COptions;
class CEvaluation;
class IGestureAnnouncer;

// The address of `symbol` in module `name` ("bus", "evaluate", "plot"), loaded from the
// executable's directory on first use. Throws std::runtime_error naming the file.
void* CliModuleSymbol(const char* name, const char* symbol);

template <class Function>
Function* CliModuleFunction(const char* name, const char* symbol)
{
    return reinterpret_cast<Function*>(CliModuleSymbol(name, symbol));
}

// The commands that run in a module, for plimo-cli's table of commands.
int RunListenInModule(const CommandArgs& args);
int RunSendInModule(const CommandArgs& args);
int RunEvaluateInModule(const CommandArgs& args);
int RunAdaptInModule(const CommandArgs& args);

extern "C" {
// plimo-cli-bus.so: RunListen, RunSend; StartBusAnnouncer (for recognize --announce), released.
int PlimoCliListen(const CommandArgs& args);
int PlimoCliSend(const CommandArgs& args);
IGestureAnnouncer* PlimoCliStartAnnouncer(const COptions& options);
// plimo-cli-evaluate.so: RunEvaluate, RunAdapt.
int PlimoCliEvaluate(const CommandArgs& args);
int PlimoCliAdapt(const CommandArgs& args);
// plimo-cli-plot.so: the confusion matrix of `evaluation` saved as PNG at `path`.
void PlimoCliSavePlot(const CEvaluation& evaluation, const std::string& title,
                      const std::string& path);
}
