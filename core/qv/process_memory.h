#pragma once

namespace qv {

// For a process that makes and frees large buffers many times a second (the store service's
// answers, a console's reading of them): below some megabytes the C library's memory freed is kept
// for the next buffer, instead of each buffer being mapped afresh or its memory handed back at
// once, after which every page of the next one is faulted in again, at about the cost of writing
// it. Called first thing in main(); does nothing where the C library has no such bounds.
void keepLargeBufferMemory();

} // namespace qv
