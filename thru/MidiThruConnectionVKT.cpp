// MidiThruConnectionVKT: a platform thru connection. It also carries the library-wide hidden
// shared property Debugging.
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionClass = {
    0,                          // version: stamped at registration
    0,                          //
    "MidiThruConnectionVKT",    // name
    "MidiObjectVKT",            // superclass
    0,                          // instance data: MidiObjectVKT's
    0,                          // class data offset: written by the host
    nullptr,                    // constructor
    nullptr,                    // destructor
    nullptr,                    // properties
    0,                          //
    nullptr,                    // methods
    0,                          //
    nullptr,                    // events
    0,                          //
    {0, 0, 0, 0, 0},            //
    nullptr,                    // constants
    0,                          //
    0x4,                        // class flags
    0,                          //
    DebuggingSharedProperties,  // shared properties
    1,                          //
    nullptr,                    // shared methods
    0,                          //
    {0, 0, 0, 0},               //
};
