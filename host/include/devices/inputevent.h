/*
 * Declares the input event record and the class codes that say what kind of event it holds. Events
 * form a chain through ie_NextEvent, and the position union is read according to the event's
 * class.
 */
#ifndef DEVICES_INPUTEVENT_H
#define DEVICES_INPUTEVENT_H

#include <exec/types.h>
#include <devices/timer.h>

#define IECLASS_NULL 0x00
#define IECLASS_RAWKEY 0x01
#define IECLASS_RAWMOUSE 0x02
#define IECLASS_EVENT 0x03
#define IECLASS_POINTERPOS 0x04
#define IECLASS_TIMER 0x06
#define IECLASS_GADGETDOWN 0x07
#define IECLASS_GADGETUP 0x08
#define IECLASS_REQUESTER 0x09
#define IECLASS_MENULIST 0x0A
#define IECLASS_CLOSEWINDOW 0x0B
#define IECLASS_SIZEWINDOW 0x0C
#define IECLASS_REFRESHWINDOW 0x0D
#define IECLASS_NEWPREFS 0x0E
#define IECLASS_DISKREMOVED 0x0F
#define IECLASS_DISKINSERTED 0x10

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* With two-byte packing ie_position directly follows ie_Qualifier; aligning the pointer in the
   union to its own size would insert two bytes of padding. */
struct InputEvent {
    struct InputEvent *ie_NextEvent;
    UBYTE ie_Class;
    UBYTE ie_SubClass;
    UWORD ie_Code;
    UWORD ie_Qualifier;
    /* The views overlap, so storing an address overwrites the coordinates. */
    union {
        struct {
            WORD ie_x;
            WORD ie_y;
        } ie_xy;
        APTR ie_addr;
        struct {
            UBYTE ie_prev1DownCode;
            UBYTE ie_prev1DownQual;
            UBYTE ie_prev2DownCode;
            UBYTE ie_prev2DownQual;
        } ie_dead;
    } ie_position;
    struct TimeVal ie_TimeStamp;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

/* Plain text replacement: these names cannot serve as identifiers of their own in code that
   includes this header. */
#define ie_X ie_position.ie_xy.ie_x
#define ie_Y ie_position.ie_xy.ie_y
#define ie_EventAddress ie_position.ie_addr

#endif
