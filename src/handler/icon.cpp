// The built-in Disk.info: a Workbench disk icon in the DiskObject file
// layout, 840 bytes, every multi-byte field big-endian.
#include "handler_state.h"
#include "startup.h"

namespace {

constexpr int ICON_WIDTH = 55;
constexpr int ICON_HEIGHT = 41;
constexpr int ICON_ROW_BYTES = 8; // 55 pixels rounded up to whole words

// ' ' background (pen 0), '#' black (1), '.' white (2), 'o' blue (3).
constexpr const char *Picture[ICON_HEIGHT] = {
    "  #############.........................########       ",
    "  #ooooooooooo#.........................#ooooooo#      ",
    "  #ooooooooooo#................######...#oooooooo#     ",
    "  #ooooooooooo#................######...#ooooooooo#    ",
    "  #ooooooooooo#................######...#oooooooooo#   ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#................######...#ooooooooooo#  ",
    "  #ooooooooooo#.........................#ooooooooooo#  ",
    "  #ooooooooooo#.........................#ooooooooooo#  ",
    "  #ooooooooooo###########################ooooooooooo#  ",
    "  #ooooooooooooooooooooooooooooooooooooooooooooooooo#  ",
    "  #ooooooooooooooooooooooooooooooooooooooooooooooooo#  ",
    "  #ooooooooooooooooooooooooooooooooooooooooooooooooo#  ",
    "  #ooooooooooooooooooooooooooooooooooooooooooooooooo#  ",
    "  #ooooo#######################################ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#...ooooooooooooooooooooooooooooooo...#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#...ooooooooooooooooooooooooooooooo...#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#...ooooooooooooooooooooooooooooooo...#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #o###o#.....................................#ooooo#  ",
    "  #o###o#.....................................#ooooo#  ",
    "  #o###o#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #ooooo#.....................................#ooooo#  ",
    "  #######.....................................#######  ",
};

struct IconBytes {
    UBYTE b[BUILTIN_ICON_SIZE];
};

struct IconWriter {
    IconBytes icon;
    int pos;
};

constexpr void PutByte(IconWriter &w, ULONG v)
{
    w.icon.b[w.pos++] = (UBYTE)v;
}

constexpr void PutWord(IconWriter &w, ULONG v)
{
    PutByte(w, v >> 8);
    PutByte(w, v);
}

constexpr void PutLong(IconWriter &w, ULONG v)
{
    PutWord(w, v >> 16);
    PutWord(w, v);
}

constexpr int PenOf(char c)
{
    return c == '#' ? 1 : c == '.' ? 2 : c == 'o' ? 3 : 0;
}

// In the file a pointer only says that its part follows.
constexpr ULONG PRESENT = 1;

constexpr IconWriter MakeIcon()
{
    IconWriter w{};

    // DiskObject header
    PutWord(w, 0xE310);     // do_Magic
    PutWord(w, 1);          // do_Version
    PutLong(w, 0);          // gg_NextGadget
    PutWord(w, 8);          // gg_LeftEdge
    PutWord(w, 61);         // gg_TopEdge
    PutWord(w, ICON_WIDTH); // gg_Width
    PutWord(w, 42);         // gg_Height
    PutWord(w, 4);          // gg_Flags: GADGIMAGE
    PutWord(w, 1);          // gg_Activation: RELVERIFY
    PutWord(w, 1);          // gg_GadgetType: BOOLGADGET
    PutLong(w, PRESENT);    // gg_GadgetRender
    PutLong(w, 0);          // gg_SelectRender
    PutLong(w, 0);          // gg_GadgetText
    PutLong(w, 0);          // gg_MutualExclude
    PutLong(w, 0);          // gg_SpecialInfo
    PutWord(w, 0);          // gg_GadgetID
    PutLong(w, 1);          // gg_UserData
    PutByte(w, 1);          // do_Type: WBDISK
    PutByte(w, 0);          // pad
    PutLong(w, PRESENT);    // do_DefaultTool
    PutLong(w, 0);          // do_ToolTypes
    PutLong(w, 8);          // do_CurrentX
    PutLong(w, 61);         // do_CurrentY
    PutLong(w, PRESENT);    // do_DrawerData
    PutLong(w, 0);          // do_ToolWindow
    PutLong(w, 0);          // do_StackSize

    // DrawerData: the drawer's NewWindow, then its current position
    PutWord(w, 73);         // nw_LeftEdge
    PutWord(w, 48);         // nw_TopEdge
    PutWord(w, 356);        // nw_Width
    PutWord(w, 183);        // nw_Height
    PutByte(w, 255);        // nw_DetailPen
    PutByte(w, 255);        // nw_BlockPen
    PutLong(w, 0);          // nw_IDCMPFlags
    PutLong(w, 0x0200127F); // nw_Flags
    PutLong(w, 0);          // nw_FirstGadget
    PutLong(w, 0);          // nw_CheckMark
    PutLong(w, 0);          // nw_Title
    PutLong(w, 0);          // nw_Screen
    PutLong(w, 0);          // nw_BitMap
    PutWord(w, 90);         // nw_MinWidth
    PutWord(w, 69);         // nw_MinHeight
    PutWord(w, 65535);      // nw_MaxWidth
    PutWord(w, 65535);      // nw_MaxHeight
    PutWord(w, 1);          // nw_Type: WBENCHSCREEN
    PutLong(w, 0);          // dd_CurrentX
    PutLong(w, 0);          // dd_CurrentY

    // Image header
    PutWord(w, 0);           // ig_LeftEdge
    PutWord(w, 0);           // ig_TopEdge
    PutWord(w, ICON_WIDTH);  // ig_Width
    PutWord(w, ICON_HEIGHT); // ig_Height
    PutWord(w, 2);           // ig_Depth
    PutLong(w, PRESENT);     // ig_ImageData
    PutByte(w, 3);           // ig_PlanePick
    PutByte(w, 0);           // ig_PlaneOnOff
    PutLong(w, 0);           // ig_NextImage

    // Two bit planes, plane 0 first, leftmost pixel in the top bit
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < ICON_HEIGHT; y++)
            for (int byte = 0; byte < ICON_ROW_BYTES; byte++) {
                ULONG bits = 0;
                for (int bit = 0; bit < 8; bit++) {
                    int x = byte * 8 + bit;
                    int pen = x < ICON_WIDTH ? PenOf(Picture[y][x]) : 0;
                    bits = (bits << 1) | ((pen >> plane) & 1);
                }
                PutByte(w, bits);
            }

    // Default tool: length including the NUL, then the text
    const char tool[] = "SYS:System/DiskCopy";
    PutLong(w, sizeof tool);
    for (char c : tool)
        PutByte(w, (UBYTE)c);

    // Drawer extension
    PutLong(w, 2); // dd_Flags
    PutWord(w, 2); // dd_ViewModes

    return w;
}

constexpr IconWriter BuiltIn = MakeIcon();
static_assert(BuiltIn.pos == BUILTIN_ICON_SIZE, "the icon file is 840 bytes");

// Every row of the picture is exactly as wide as the image.
constexpr bool PictureFits()
{
    for (const char *row : Picture) {
        int n = 0;
        while (row[n])
            n++;
        if (n != ICON_WIDTH)
            return false;
    }
    return true;
}
static_assert(PictureFits(), "icon rows must be 55 pixels");

} // namespace

const UBYTE *const BuiltinIcon = BuiltIn.icon.b;
