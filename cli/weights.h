// Loading the weight file for a command-line tool.
#pragma once

#include <string>

#include "net/neural_network.h"

// Loads the weight file `path` into `net` (throws CWeightFileError as LoadWeights does); a
// file longer than the weights is read as usual and one line on standard error, headed
// "plimo-cli COMMAND:", says how many bytes were ignored.
void LoadWeightFile(CNeuralNetwork& net, const std::string& path, const char* command);
