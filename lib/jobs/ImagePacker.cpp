// ImagePacker.QuenchedBlit and the blit module's entry point.
#include <quench/abi.h>

#include "boundary/exports.h"

extern "C" {

// Placeholder: copies nothing yet.
QUENCH_INTERNAL void quench_image_packer_quenched_blit(const Color32* /*originalBuffer*/, const int4* /*rectFrom*/,
                                                       const int4* /*rectTo*/, int32_t /*bytesPerRow*/,
                                                       int32_t /*bufferBytesPerRow*/, Color32* /*outputBuffer*/) {}

// The entry point is a bare forwarder.
QUENCH_INTERNAL void quench_blit_entry(const Color32* originalBuffer, const int4* rectFrom, const int4* rectTo,
                                       int32_t bytesPerRow, int32_t bufferBytesPerRow, Color32* outputBuffer) {
    quench_image_packer_quenched_blit(originalBuffer, rectFrom, rectTo, bytesPerRow, bufferBytesPerRow, outputBuffer);
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_image_packer_quenched_blit_export,
                   (const Color32*, const int4*, const int4*, int32_t, int32_t, Color32*), QUENCH_SYM_BLIT,
                   quench_image_packer_quenched_blit);
QUENCH_EXPORT_GLOBAL(void, quench_blit_entry_export, (const Color32*, const int4*, const int4*, int32_t, int32_t, Color32*),
                     QUENCH_SYM_BLIT_ENTRY, quench_blit_entry);
