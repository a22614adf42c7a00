// The CoreText subset of the Linux stand-in: only the type identifiers of its types.
#pragma once

#include "pf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

CFTypeID CTFontGetTypeID(void);
CFTypeID CTFontCollectionGetTypeID(void);
CFTypeID CTFrameGetTypeID(void);
CFTypeID CTFramesetterGetTypeID(void);
CFTypeID CTGlyphInfoGetTypeID(void);
CFTypeID CTLineGetTypeID(void);
CFTypeID CTParagraphStyleGetTypeID(void);
CFTypeID CTRunGetTypeID(void);
CFTypeID CTTypesetterGetTypeID(void);
CFTypeID CTRunDelegateGetTypeID(void);

#ifdef __cplusplus
}  // extern "C"
#endif
