// Stands in for the download engine's progress while the engine is not part of the build:
// there is never a session, so the progress is 0.
#include "installer/dlengine/dlengine.h"

double dl_progress(void) {
    return 0.0;
}
