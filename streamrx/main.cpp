/*
 * Program entry: StreamrxMain does the work and supplies the exit status.
 */
#include "pcm_main.h"

int main(int argc, char **argv)
{
    return StreamrxMain(argc, argv);
}
