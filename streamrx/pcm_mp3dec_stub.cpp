// Placeholder until the MP3 decoder is built: an MP3 stream ends the process
// through the normal shutdown instead of playing noise.
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_mp3dec.h"

void *ProcMp3Decode(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    LOG_ERROR("Client - ProcMp3Decode() MP3 decoding not available in this build\n");
    if (!ClaimOwnEnd(gtVarFlag.decodeStopped))
        AwaitCancel();
    gDecodeThreadDone = 1;
    CloseProcess();
    return nullptr;
}

void FreeMp3Decode() {}

ChunkQueue *GetMp3QueuePtr()
{
    return &gtMp3Queue;
}
