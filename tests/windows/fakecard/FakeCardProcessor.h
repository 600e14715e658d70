// The stand-in card processor's class factory, for the out-of-process server.
#pragma once

#include <windows.h>

// {27400187-BED2-4AAE-A5B0-830BD114440B}: the out-of-process server's class (register.sh).
inline constexpr CLSID kServerClsid = {0x27400187, 0xbed2, 0x4aae, {0xa5, 0xb0, 0x83, 0x0b, 0xd1, 0x14, 0x44, 0x0b}};

// The factory of processor objects; onLastObjectGone runs when the last live object is
// released, onQuit (on a thread of its own) when a QUIT request's answer has been read.
IClassFactory* FakeCardFactory(void (*onLastObjectGone)(), void (*onQuit)());
