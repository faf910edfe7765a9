#pragma once
// The object model lives in one shared library used by every extension module. nanobind's types are
// hidden, which would hide every declaration mentioning them; declarations inside
// `namespace MELDIX_EXPORT meldix` are exported all the same.

#define MELDIX_EXPORT __attribute__((visibility("default")))
