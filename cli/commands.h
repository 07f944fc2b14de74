// The subcommands of plimo-cli. Each takes the arguments after its name and returns the
// process exit status (0 success, 1 failure, 2 usage error via CUsageError).
#pragma once

#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>;

int RunRecognize(const CommandArgs& args);
int RunTrain(const CommandArgs& args);
int RunEvaluate(const CommandArgs& args);
int RunListen(const CommandArgs& args);
int RunAdapt(const CommandArgs& args);
int RunSend(const CommandArgs& args);

// Default weight file, resolved against the working directory.
inline constexpr const char* kDefaultWeightFile = "test.dat";
