/*
 * Logs the id of an audio worker thread that was terminated.
 */
#include "Engine/SoundThread.h"

#include "Engine/Log.h"

void LogWorkerTerminated(DWORD dwThreadId)
{
    g_log.Printf("Audio worker thread %u did not end when asked; terminated\n", unsigned(dwThreadId));
}
