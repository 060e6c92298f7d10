#pragma once
// The start-up and shutdown sequences of the entry point, and the parts it hands to the server.

#include "CommandLine.h"
#include "RovaServer.h"

// The script engines of this build (JavaScript), handed to the server's scripting core.
void AddScriptEngines(CBaseServer& server);
// The game's element manager with its world, handed to the server.
void AttachGameManager(CRovaServer& server);

// Reads server.xml into the server and runs the start-up steps that act on it, in this order:
// the log settings, opening the log, the settings, loading modules, defining classes, scanning
// resources, then what the server hosts. False after a logged failure.
bool ConfigureServer(CBaseServer& server, CServerConfiguration& config);

// Reads the configuration, applies the command line, opens the ports, creates the console
// client, starts the configured resources and runs the start-up commands. False after a logged
// failure: the caller waits for a key and exits with status 1.
bool StartServer(CRovaServer& server, const CCommandLine& commandLine);

// Runs down what StartServer set up, before the server object is destroyed.
void StopServer(CRovaServer& server);
