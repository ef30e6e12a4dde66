/*
 * Decodes H.264 CABAC syntax elements from a bit buffer: KemH264CabacInitContexts sets up the
 * adaptive contexts for a slice, KemH264CabacInitEngine loads the arithmetic decoder, and the
 * element readers turn bins into values while the contexts adapt. The engine has two forms that
 * yield the same bins: one keeps the cursor current after each bin, the other works on many bits
 * held in a register. A KemH264CabacResidualReader carries the second form's registers from call
 * to call between Begin and End, and until End the engine record and the cursor lag behind. An
 * installed bin observer forces the cursor form for residual blocks and newly begun readers.
 */
#include "H264/common/KemH264Cabac.h"

#include <cstddef>
#include <cstring>

#include "H264/common/KemH264BitReader.h"

namespace
{
// (m, n) of every context: the I column, then the columns of cabac_init_idc 0, 1 and 2. The
// comment gives the context and the standard ctxIdx (I / P where they differ).
const int8_t kInit[292][4][2] = {
    {{0, 0}, {23, 33}, {22, 25}, {29, 16}}, // 0: 11
    {{0, 0}, {23, 2}, {34, 0}, {25, 0}}, // 1: 12
    {{0, 0}, {21, 0}, {16, 0}, {14, 0}}, // 2: 13
    {{20, -15}, {1, 9}, {-2, 9}, {-10, 51}}, // 3: 3/14
    {{2, 54}, {0, 49}, {4, 41}, {-3, 62}}, // 4: 4/15
    {{3, 74}, {-37, 118}, {-29, 118}, {-27, 99}}, // 5: 5/16
    {{-28, 127}, {5, 57}, {2, 65}, {26, 16}}, // 6: 6/17
    {{-23, 104}, {-13, 78}, {-6, 71}, {-4, 85}}, // 7: 7/18
    {{-6, 53}, {-11, 65}, {-13, 79}, {-24, 102}}, // 8: 8/19
    {{-1, 54}, {1, 62}, {5, 52}, {5, 57}}, // 9: 9/20
    {{7, 51}, {7, 51}, {7, 51}, {7, 51}}, // 10: 10
    {{-17, 127}, {-27, 126}, {-39, 127}, {-36, 127}}, // 11: 73
    {{-13, 102}, {-28, 98}, {-18, 91}, {-17, 91}}, // 12: 74
    {{0, 82}, {-25, 101}, {-17, 96}, {-14, 95}}, // 13: 75
    {{-7, 74}, {-23, 67}, {-26, 81}, {-25, 84}}, // 14: 76
    {{-21, 107}, {-28, 82}, {-35, 98}, {-25, 86}}, // 15: 77
    {{-27, 127}, {-20, 94}, {-24, 102}, {-12, 89}}, // 16: 78
    {{-31, 127}, {-16, 83}, {-23, 97}, {-17, 91}}, // 17: 79
    {{-24, 127}, {-22, 110}, {-27, 119}, {-31, 127}}, // 18: 80
    {{-18, 95}, {-21, 91}, {-24, 99}, {-14, 76}}, // 19: 81
    {{-27, 127}, {-18, 102}, {-21, 110}, {-18, 103}}, // 20: 82
    {{-21, 114}, {-13, 93}, {-18, 102}, {-13, 90}}, // 21: 83
    {{-30, 127}, {-29, 127}, {-36, 127}, {-37, 127}}, // 22: 84
    {{0, 41}, {0, 41}, {0, 41}, {0, 41}}, // 23: 60
    {{0, 63}, {0, 63}, {0, 63}, {0, 63}}, // 24: 61
    {{0, 63}, {0, 63}, {0, 63}, {0, 63}}, // 25: 62
    {{0, 63}, {0, 63}, {0, 63}, {0, 63}}, // 26: 63
    {{31, 21}, {12, 40}, {25, 32}, {21, 33}}, // 27: 399
    {{31, 31}, {11, 51}, {21, 49}, {19, 50}}, // 28: 400
    {{25, 50}, {14, 59}, {21, 54}, {17, 61}}, // 29: 401
    {{13, 41}, {13, 41}, {13, 41}, {13, 41}}, // 30: 68
    {{3, 62}, {3, 62}, {3, 62}, {3, 62}}, // 31: 69
    {{13, 41}, {13, 41}, {13, 41}, {13, 41}}, // 32: 68
    {{3, 62}, {3, 62}, {3, 62}, {3, 62}}, // 33: 69
    {{-9, 83}, {-9, 83}, {-9, 83}, {-9, 83}}, // 34: 64
    {{4, 86}, {4, 86}, {4, 86}, {4, 86}}, // 35: 65
    {{0, 97}, {0, 97}, {0, 97}, {0, 97}}, // 36: 66
    {{-7, 72}, {-7, 72}, {-7, 72}, {-7, 72}}, // 37: 67
    {{0, 0}, {-7, 67}, {-1, 66}, {3, 55}}, // 38: 54
    {{0, 0}, {-5, 74}, {-1, 77}, {-4, 79}}, // 39: 55
    {{0, 0}, {-4, 74}, {1, 70}, {-2, 75}}, // 40: 56
    {{0, 0}, {-5, 80}, {-2, 86}, {-12, 97}}, // 41: 57
    {{0, 0}, {-7, 72}, {-5, 72}, {-7, 50}}, // 42: 58
    {{0, 0}, {1, 58}, {0, 61}, {1, 60}}, // 43: 59
    {{0, 0}, {-3, 69}, {-2, 69}, {-11, 89}}, // 44: 40
    {{0, 0}, {-6, 81}, {-5, 82}, {-15, 103}}, // 45: 41
    {{0, 0}, {-11, 96}, {-10, 96}, {-21, 116}}, // 46: 42
    {{0, 0}, {6, 55}, {2, 59}, {19, 57}}, // 47: 43
    {{0, 0}, {7, 67}, {2, 75}, {20, 58}}, // 48: 44
    {{0, 0}, {-5, 86}, {-3, 87}, {4, 84}}, // 49: 45
    {{0, 0}, {2, 88}, {-3, 100}, {6, 96}}, // 50: 46
    {{0, 0}, {0, 58}, {1, 56}, {1, 63}}, // 51: 47
    {{0, 0}, {-3, 76}, {-3, 74}, {-5, 85}}, // 52: 48
    {{0, 0}, {-10, 94}, {-6, 85}, {-13, 106}}, // 53: 49
    {{0, 0}, {5, 54}, {0, 59}, {5, 63}}, // 54: 50
    {{0, 0}, {4, 69}, {-3, 81}, {6, 75}}, // 55: 51
    {{0, 0}, {-3, 81}, {-7, 86}, {-3, 90}}, // 56: 52
    {{0, 0}, {0, 88}, {-5, 95}, {-1, 101}}, // 57: 53
    {{0, 0}, {12, 49}, {9, 50}, {6, 57}}, // 58: 21
    {{0, 0}, {-4, 73}, {-3, 70}, {-17, 73}}, // 59: 22
    {{0, 0}, {17, 50}, {10, 54}, {14, 57}}, // 60: 23
    {{-17, 123}, {-7, 92}, {0, 80}, {11, 80}}, // 61: 85
    {{-12, 115}, {-5, 89}, {-5, 89}, {5, 76}}, // 62: 86
    {{-16, 122}, {-7, 96}, {-7, 94}, {2, 84}}, // 63: 87
    {{-11, 115}, {-13, 108}, {-4, 92}, {5, 78}}, // 64: 88
    {{-12, 63}, {-3, 46}, {0, 39}, {-6, 55}}, // 65: 89
    {{-2, 68}, {-1, 65}, {0, 65}, {4, 61}}, // 66: 90
    {{-15, 84}, {-1, 57}, {-15, 84}, {-14, 83}}, // 67: 91
    {{-13, 104}, {-9, 93}, {-35, 127}, {-37, 127}}, // 68: 92
    {{-3, 70}, {-3, 74}, {-2, 73}, {-5, 79}}, // 69: 93
    {{-8, 93}, {-9, 92}, {-12, 104}, {-11, 104}}, // 70: 94
    {{-10, 90}, {-8, 87}, {-9, 91}, {-11, 91}}, // 71: 95
    {{-30, 127}, {-23, 126}, {-31, 127}, {-30, 127}}, // 72: 96
    {{-1, 74}, {5, 54}, {3, 55}, {0, 65}}, // 73: 97
    {{-6, 97}, {6, 60}, {7, 56}, {-2, 79}}, // 74: 98
    {{-7, 91}, {6, 59}, {7, 55}, {0, 72}}, // 75: 99
    {{-20, 127}, {6, 69}, {8, 61}, {-4, 92}}, // 76: 100
    {{-4, 56}, {-1, 48}, {-3, 53}, {-6, 56}}, // 77: 101
    {{-5, 82}, {0, 68}, {0, 68}, {3, 68}}, // 78: 102
    {{-7, 76}, {-4, 69}, {-7, 74}, {-8, 71}}, // 79: 103
    {{-22, 125}, {-8, 88}, {-9, 88}, {-13, 98}}, // 80: 104
    {{-7, 93}, {-2, 85}, {-13, 103}, {-4, 86}}, // 81: 105
    {{-11, 87}, {-6, 78}, {-13, 91}, {-12, 88}}, // 82: 106
    {{-3, 77}, {-1, 75}, {-9, 89}, {-5, 82}}, // 83: 107
    {{-5, 71}, {-7, 77}, {-14, 92}, {-3, 72}}, // 84: 108
    {{-4, 63}, {2, 54}, {-8, 76}, {-4, 67}}, // 85: 109
    {{-4, 68}, {5, 50}, {-12, 87}, {-8, 72}}, // 86: 110
    {{-12, 84}, {-3, 68}, {-23, 110}, {-16, 89}}, // 87: 111
    {{-7, 62}, {1, 50}, {-24, 105}, {-9, 69}}, // 88: 112
    {{-7, 65}, {6, 42}, {-10, 78}, {-1, 59}}, // 89: 113
    {{8, 61}, {-4, 81}, {-20, 112}, {5, 66}}, // 90: 114
    {{5, 56}, {1, 63}, {-17, 99}, {4, 57}}, // 91: 115
    {{-2, 66}, {-4, 70}, {-78, 127}, {-4, 71}}, // 92: 116
    {{1, 64}, {0, 67}, {-70, 127}, {-2, 71}}, // 93: 117
    {{0, 61}, {2, 57}, {-50, 127}, {2, 58}}, // 94: 118
    {{-2, 78}, {-2, 76}, {-46, 127}, {-1, 74}}, // 95: 119
    {{1, 50}, {11, 35}, {-4, 66}, {-4, 44}}, // 96: 120
    {{7, 52}, {4, 64}, {-5, 78}, {-1, 69}}, // 97: 121
    {{10, 35}, {1, 61}, {-4, 71}, {0, 62}}, // 98: 122
    {{0, 44}, {11, 35}, {-8, 72}, {-7, 51}}, // 99: 123
    {{11, 38}, {18, 25}, {2, 59}, {-4, 47}}, // 100: 124
    {{1, 45}, {12, 24}, {-1, 55}, {-6, 42}}, // 101: 125
    {{0, 46}, {13, 29}, {-7, 70}, {-3, 41}}, // 102: 126
    {{5, 44}, {13, 36}, {-6, 75}, {-6, 53}}, // 103: 127
    {{31, 17}, {-10, 93}, {-8, 89}, {8, 76}}, // 104: 128
    {{1, 51}, {-7, 73}, {-34, 119}, {-9, 78}}, // 105: 129
    {{7, 50}, {-2, 73}, {-3, 75}, {-11, 83}}, // 106: 130
    {{28, 19}, {13, 46}, {32, 20}, {9, 52}}, // 107: 131
    {{16, 33}, {9, 49}, {30, 22}, {0, 67}}, // 108: 132
    {{14, 62}, {-7, 100}, {-44, 127}, {-5, 90}}, // 109: 133
    {{-13, 108}, {9, 53}, {0, 54}, {1, 67}}, // 110: 134
    {{-15, 100}, {2, 53}, {-5, 61}, {-15, 72}}, // 111: 135
    {{-13, 101}, {5, 53}, {0, 58}, {-5, 75}}, // 112: 136
    {{-13, 91}, {-2, 61}, {-1, 60}, {-8, 80}}, // 113: 137
    {{-12, 94}, {0, 56}, {-3, 61}, {-21, 83}}, // 114: 138
    {{-10, 88}, {0, 56}, {-8, 67}, {-21, 64}}, // 115: 139
    {{-16, 84}, {-13, 63}, {-25, 84}, {-13, 31}}, // 116: 140
    {{-10, 86}, {-5, 60}, {-14, 74}, {-25, 64}}, // 117: 141
    {{-7, 83}, {-1, 62}, {-5, 65}, {-29, 94}}, // 118: 142
    {{-13, 87}, {4, 57}, {5, 52}, {9, 75}}, // 119: 143
    {{-19, 94}, {-6, 69}, {2, 57}, {17, 63}}, // 120: 144
    {{1, 70}, {4, 57}, {0, 61}, {-8, 74}}, // 121: 145
    {{0, 72}, {14, 39}, {-9, 69}, {-5, 35}}, // 122: 146
    {{-5, 74}, {4, 51}, {-11, 70}, {-2, 27}}, // 123: 147
    {{18, 59}, {13, 68}, {18, 55}, {13, 91}}, // 124: 148
    {{-17, 120}, {-4, 79}, {-5, 85}, {-3, 78}}, // 125: 402
    {{-20, 112}, {-7, 71}, {-6, 81}, {-8, 74}}, // 126: 403
    {{-18, 114}, {-5, 69}, {-10, 77}, {-9, 72}}, // 127: 404
    {{-11, 85}, {-9, 70}, {-7, 81}, {-10, 72}}, // 128: 405
    {{-15, 92}, {-8, 66}, {-17, 80}, {-18, 75}}, // 129: 406
    {{-14, 89}, {-10, 68}, {-18, 73}, {-12, 71}}, // 130: 407
    {{-26, 71}, {-19, 73}, {-4, 74}, {-11, 63}}, // 131: 408
    {{-15, 81}, {-12, 69}, {-10, 83}, {-5, 70}}, // 132: 409
    {{-14, 80}, {-16, 70}, {-9, 71}, {-17, 75}}, // 133: 410
    {{0, 68}, {-15, 67}, {-9, 67}, {-14, 72}}, // 134: 411
    {{-14, 70}, {-20, 62}, {-1, 61}, {-16, 67}}, // 135: 412
    {{-24, 56}, {-19, 70}, {-8, 66}, {-8, 53}}, // 136: 413
    {{-23, 68}, {-16, 66}, {-14, 66}, {-14, 59}}, // 137: 414
    {{-24, 50}, {-22, 65}, {0, 59}, {-9, 52}}, // 138: 415
    {{-11, 74}, {-20, 63}, {2, 59}, {-11, 68}}, // 139: 416
    {{-8, 102}, {3, 64}, {-4, 71}, {3, 65}}, // 140: 149
    {{-15, 100}, {1, 61}, {0, 58}, {-7, 69}}, // 141: 150
    {{0, 95}, {9, 63}, {7, 61}, {8, 77}}, // 142: 151
    {{-4, 75}, {7, 50}, {9, 41}, {-10, 66}}, // 143: 152
    {{2, 72}, {16, 39}, {18, 25}, {3, 62}}, // 144: 153
    {{-11, 75}, {5, 44}, {9, 32}, {-3, 68}}, // 145: 154
    {{-3, 71}, {4, 52}, {5, 43}, {-20, 81}}, // 146: 155
    {{15, 46}, {11, 48}, {9, 47}, {0, 30}}, // 147: 156
    {{-13, 69}, {-5, 60}, {0, 44}, {1, 7}}, // 148: 157
    {{0, 62}, {-1, 59}, {0, 51}, {-3, 23}}, // 149: 158
    {{0, 65}, {0, 59}, {2, 46}, {-21, 74}}, // 150: 159
    {{21, 37}, {22, 33}, {19, 38}, {16, 66}}, // 151: 160
    {{-15, 72}, {5, 44}, {-4, 66}, {-23, 124}}, // 152: 161
    {{9, 57}, {14, 43}, {15, 38}, {17, 37}}, // 153: 162
    {{16, 54}, {-1, 78}, {12, 42}, {44, -18}}, // 154: 163
    {{0, 62}, {0, 60}, {9, 34}, {50, -34}}, // 155: 164
    {{12, 72}, {9, 69}, {0, 89}, {-22, 127}}, // 156: 165
    {{24, 0}, {11, 28}, {4, 45}, {4, 39}}, // 157: 166
    {{15, 9}, {2, 40}, {10, 28}, {0, 42}}, // 158: 167
    {{8, 25}, {3, 44}, {10, 31}, {7, 34}}, // 159: 168
    {{13, 18}, {0, 49}, {33, -11}, {11, 29}}, // 160: 169
    {{15, 9}, {0, 46}, {52, -43}, {8, 31}}, // 161: 170
    {{13, 19}, {2, 44}, {18, 15}, {6, 37}}, // 162: 171
    {{10, 37}, {2, 51}, {28, 0}, {7, 42}}, // 163: 172
    {{12, 18}, {0, 47}, {35, -22}, {3, 40}}, // 164: 173
    {{6, 29}, {4, 39}, {38, -25}, {8, 33}}, // 165: 174
    {{20, 33}, {2, 62}, {34, 0}, {13, 43}}, // 166: 175
    {{15, 30}, {6, 46}, {39, -18}, {13, 36}}, // 167: 176
    {{4, 45}, {0, 54}, {32, -12}, {4, 47}}, // 168: 177
    {{1, 58}, {3, 54}, {102, -94}, {3, 55}}, // 169: 178
    {{0, 62}, {2, 58}, {0, 0}, {2, 58}}, // 170: 179
    {{7, 61}, {4, 63}, {56, -15}, {6, 60}}, // 171: 180
    {{12, 38}, {6, 51}, {33, -4}, {8, 44}}, // 172: 181
    {{11, 45}, {6, 57}, {29, 10}, {11, 44}}, // 173: 182
    {{15, 39}, {7, 53}, {37, -5}, {14, 42}}, // 174: 183
    {{11, 42}, {6, 52}, {51, -29}, {7, 48}}, // 175: 184
    {{13, 44}, {6, 55}, {39, -9}, {4, 56}}, // 176: 185
    {{16, 45}, {11, 45}, {52, -34}, {4, 52}}, // 177: 186
    {{12, 41}, {14, 36}, {69, -58}, {13, 37}}, // 178: 187
    {{10, 49}, {8, 53}, {67, -63}, {9, 49}}, // 179: 188
    {{30, 34}, {-1, 82}, {44, -5}, {19, 58}}, // 180: 189
    {{18, 42}, {7, 55}, {32, 7}, {10, 48}}, // 181: 190
    {{10, 55}, {-3, 78}, {55, -29}, {12, 45}}, // 182: 191
    {{17, 51}, {15, 46}, {32, 1}, {0, 69}}, // 183: 192
    {{17, 46}, {22, 31}, {0, 0}, {20, 33}}, // 184: 193
    {{0, 89}, {-1, 84}, {27, 36}, {8, 63}}, // 185: 194
    {{26, -19}, {25, 7}, {33, -25}, {35, -18}}, // 186: 195
    {{22, -17}, {30, -7}, {34, -30}, {33, -25}}, // 187: 196
    {{26, -17}, {28, 3}, {36, -28}, {28, -3}}, // 188: 197
    {{30, -25}, {28, 4}, {38, -28}, {24, 10}}, // 189: 198
    {{28, -20}, {32, 0}, {38, -27}, {27, 0}}, // 190: 199
    {{33, -23}, {34, -1}, {34, -18}, {34, -14}}, // 191: 200
    {{37, -27}, {30, 6}, {35, -16}, {52, -44}}, // 192: 201
    {{33, -23}, {30, 6}, {34, -14}, {39, -24}}, // 193: 202
    {{40, -28}, {32, 9}, {32, -8}, {19, 17}}, // 194: 203
    {{38, -17}, {31, 19}, {37, -6}, {31, 25}}, // 195: 204
    {{33, -11}, {26, 27}, {35, 0}, {36, 29}}, // 196: 205
    {{40, -15}, {26, 30}, {30, 10}, {24, 33}}, // 197: 206
    {{41, -6}, {37, 20}, {28, 18}, {34, 15}}, // 198: 207
    {{38, 1}, {28, 34}, {26, 25}, {30, 20}}, // 199: 208
    {{41, 17}, {17, 70}, {29, 41}, {22, 73}}, // 200: 209
    {{23, -13}, {9, -2}, {17, -10}, {9, -2}}, // 201: 417
    {{26, -13}, {26, -9}, {32, -13}, {30, -10}}, // 202: 418
    {{40, -15}, {33, -9}, {42, -9}, {31, -4}}, // 203: 419
    {{49, -14}, {39, -7}, {49, -5}, {33, -1}}, // 204: 420
    {{44, 3}, {41, -2}, {53, 0}, {33, 7}}, // 205: 421
    {{45, 6}, {45, 3}, {64, 3}, {31, 12}}, // 206: 422
    {{44, 34}, {49, 9}, {68, 10}, {37, 23}}, // 207: 423
    {{33, 54}, {45, 27}, {66, 27}, {31, 38}}, // 208: 424
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 209: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 210: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 211: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 212: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 213: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 214: 425
    {{19, 82}, {36, 59}, {47, 57}, {20, 64}}, // 215: 425
    {{30, -6}, {1, 67}, {0, 75}, {20, 34}}, // 216: 210
    {{27, 3}, {5, 59}, {2, 72}, {19, 31}}, // 217: 211
    {{26, 22}, {9, 67}, {8, 77}, {27, 44}}, // 218: 212
    {{37, -16}, {16, 30}, {14, 35}, {19, 16}}, // 219: 213
    {{35, -4}, {18, 32}, {18, 31}, {15, 36}}, // 220: 214
    {{38, -8}, {18, 35}, {17, 35}, {15, 36}}, // 221: 215
    {{38, -3}, {22, 29}, {21, 30}, {21, 28}}, // 222: 216
    {{37, 3}, {24, 31}, {17, 45}, {25, 21}}, // 223: 217
    {{38, 5}, {23, 38}, {20, 42}, {30, 20}}, // 224: 218
    {{42, 0}, {18, 43}, {18, 45}, {31, 12}}, // 225: 219
    {{35, 16}, {20, 41}, {27, 26}, {27, 16}}, // 226: 220
    {{39, 22}, {11, 63}, {16, 54}, {24, 42}}, // 227: 221
    {{14, 48}, {9, 59}, {7, 66}, {0, 93}}, // 228: 222
    {{27, 37}, {9, 64}, {16, 56}, {14, 56}}, // 229: 223
    {{21, 60}, {-1, 94}, {11, 73}, {15, 57}}, // 230: 224
    {{12, 68}, {-2, 89}, {10, 67}, {26, 38}}, // 231: 225
    {{2, 97}, {-9, 108}, {-10, 116}, {-24, 127}}, // 232: 226
    {{-3, 71}, {-6, 76}, {-23, 112}, {-24, 115}}, // 233: 227
    {{-6, 42}, {-2, 44}, {-15, 71}, {-22, 82}}, // 234: 228
    {{-5, 50}, {0, 45}, {-7, 61}, {-9, 62}}, // 235: 229
    {{-3, 54}, {0, 52}, {0, 53}, {0, 53}}, // 236: 230
    {{-2, 62}, {-3, 64}, {-5, 66}, {0, 59}}, // 237: 231
    {{0, 58}, {-2, 59}, {-11, 77}, {-14, 85}}, // 238: 232
    {{1, 63}, {-4, 70}, {-9, 80}, {-13, 89}}, // 239: 233
    {{-2, 72}, {-4, 75}, {-9, 84}, {-13, 94}}, // 240: 234
    {{-1, 74}, {-8, 82}, {-10, 87}, {-11, 92}}, // 241: 235
    {{-9, 91}, {-17, 102}, {-34, 127}, {-29, 127}}, // 242: 236
    {{-5, 67}, {-9, 77}, {-21, 101}, {-21, 100}}, // 243: 237
    {{-5, 27}, {3, 24}, {-3, 39}, {-14, 57}}, // 244: 238
    {{-3, 39}, {0, 42}, {-5, 53}, {-12, 67}}, // 245: 239
    {{-2, 44}, {0, 48}, {-7, 61}, {-11, 71}}, // 246: 240
    {{0, 46}, {0, 55}, {-11, 75}, {-10, 77}}, // 247: 241
    {{-16, 64}, {-6, 59}, {-15, 77}, {-21, 85}}, // 248: 242
    {{-8, 68}, {-7, 71}, {-17, 91}, {-16, 88}}, // 249: 243
    {{-10, 78}, {-12, 83}, {-25, 107}, {-23, 104}}, // 250: 244
    {{-6, 77}, {-11, 87}, {-25, 111}, {-15, 98}}, // 251: 245
    {{-10, 86}, {-30, 119}, {-28, 122}, {-37, 127}}, // 252: 246
    {{-12, 92}, {1, 58}, {-11, 76}, {-10, 82}}, // 253: 247
    {{-15, 55}, {-3, 29}, {-10, 44}, {-8, 48}}, // 254: 248
    {{-10, 60}, {-1, 36}, {-10, 52}, {-8, 61}}, // 255: 249
    {{-6, 62}, {1, 38}, {-10, 57}, {-8, 66}}, // 256: 250
    {{-4, 65}, {2, 43}, {-9, 58}, {-7, 70}}, // 257: 251
    {{-12, 73}, {-6, 55}, {-16, 72}, {-14, 75}}, // 258: 252
    {{-8, 76}, {0, 58}, {-7, 69}, {-10, 79}}, // 259: 253
    {{-7, 80}, {0, 64}, {-4, 69}, {-9, 83}}, // 260: 254
    {{-9, 88}, {-3, 74}, {-5, 74}, {-12, 92}}, // 261: 255
    {{-17, 110}, {-10, 90}, {-9, 86}, {-18, 108}}, // 262: 256
    {{-3, 75}, {-6, 66}, {-5, 71}, {-9, 71}}, // 263: 426
    {{-1, 23}, {-7, 35}, {0, 24}, {-7, 37}}, // 264: 427
    {{1, 34}, {-7, 42}, {-1, 36}, {-8, 44}}, // 265: 428
    {{1, 43}, {-8, 45}, {-2, 42}, {-11, 49}}, // 266: 429
    {{0, 54}, {-5, 48}, {-2, 52}, {-10, 56}}, // 267: 430
    {{-2, 55}, {-12, 56}, {-9, 57}, {-12, 59}}, // 268: 431
    {{0, 61}, {-6, 60}, {-6, 63}, {-8, 63}}, // 269: 432
    {{1, 64}, {-5, 62}, {-4, 65}, {-9, 67}}, // 270: 433
    {{0, 68}, {-8, 66}, {-4, 67}, {-6, 68}}, // 271: 434
    {{-9, 92}, {-8, 76}, {-7, 82}, {-10, 79}}, // 272: 435
    {{-11, 97}, {0, 70}, {2, 66}, {-4, 79}}, // 273: 257
    {{-20, 84}, {-4, 29}, {-9, 34}, {-22, 69}}, // 274: 258
    {{-11, 79}, {5, 31}, {1, 32}, {-16, 75}}, // 275: 259
    {{-6, 73}, {7, 42}, {11, 31}, {-2, 58}}, // 276: 260
    {{-4, 74}, {1, 59}, {5, 52}, {1, 58}}, // 277: 261
    {{-13, 86}, {-2, 58}, {-2, 55}, {-13, 78}}, // 278: 262
    {{-13, 96}, {-3, 72}, {-2, 67}, {-9, 83}}, // 279: 263
    {{-11, 97}, {-3, 81}, {0, 73}, {-4, 81}}, // 280: 264
    {{-19, 117}, {-11, 97}, {-8, 89}, {-13, 99}}, // 281: 265
    {{-8, 78}, {0, 58}, {3, 52}, {-13, 81}}, // 282: 266
    {{-5, 33}, {8, 5}, {7, 4}, {-6, 38}}, // 283: 267
    {{-4, 48}, {10, 14}, {10, 8}, {-13, 62}}, // 284: 268
    {{-2, 53}, {14, 18}, {17, 8}, {-6, 58}}, // 285: 269
    {{-3, 62}, {13, 27}, {16, 19}, {-2, 59}}, // 286: 270
    {{-13, 71}, {2, 40}, {3, 37}, {-16, 73}}, // 287: 271
    {{-10, 79}, {0, 58}, {-1, 61}, {-10, 76}}, // 288: 272
    {{-12, 86}, {-3, 70}, {-5, 73}, {-13, 86}}, // 289: 273
    {{-13, 90}, {-6, 79}, {-1, 70}, {-9, 83}}, // 290: 274
    {{-14, 97}, {-8, 85}, {-4, 78}, {-10, 87}}, // 291: 275
};

// Contexts whose I column is empty: in I and EI slices they take the cabac_init_idc column
// (mb_skip_flag, and the inter contexts the slice never reads).
inline bool UsesIdcColumnInIntra(uint32_t ctx)
{
    return ctx <= 2 || (ctx >= 38 && ctx <= 60);
}

} // namespace

// Indexed by state, then by bits 6 and 7 of the range: a range of 256 to 319 takes column 0, and
// 448 or more takes column 3. The smallest entry is 2, which limits a renormalisation shift to 7.
const uint8_t KemH264CabacRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

// State after a least probable symbol. No entry is larger than its index, so a miss does not raise
// the confidence: state 62 falls to 38, and 0 stays 0. Entry 63 maps to itself.
const uint8_t KemH264CabacTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                               13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                               24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                               33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// Context increments of an 8x8 block's significance map (frame blocks).
const uint8_t KemH264CabacSignificant8x8Inc[63] = {0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,
                                                   4,  4,  4,  4,  3,  3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,
                                                   7,  6,  11, 12, 13, 11, 6,  7,  8,  9,  14, 10, 9,  8,  6,  11,
                                                   12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
// Nine contexts (0 to 8) serve the last flags of 63 positions. Position 63 needs no entry here or
// in the table above, because its level is inferred when the scan reaches it.
const uint8_t KemH264CabacLast8x8Inc[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                            2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                            4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

namespace
{

// Raster positions of the scans, (x, y) packed as y × 4 + x and y × 8 + x.
const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Entry 2 is 8, so the third scan position is x = 0, y = 1. The residual readers split an entry
// with & 7 and >> 3.
const uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// One bit at the cursor; zeros past the data, the cursor still moving (saturating).
inline uint32_t NextBit(KemH264Bitstream* bs)
{
    uint32_t position = bs->bitPosition;
    uint32_t bit = 0;
    // Comparing the byte index with size means that an empty buffer reads as zeros from the first
    // bit.
    if ((position >> 3) < bs->size)
        bit = (bs->data[position >> 3] >> (7 - (position & 7))) & 1;
    // Stopping at the largest value keeps an overrun from being undone by a wrap to 0.
    if (position != 0xFFFFFFFFu)
        ++position;
    bs->bitPosition = position;
    bs->bytePosition = position >> 3;
    bs->bitOffset = (int32_t)(position & 7);
    return bit;
}

// n bits (1 to 8) at the cursor, from two bytes at once while they are inside the data.
inline uint32_t NextBits(KemH264Bitstream* bs, uint32_t n)
{
    uint32_t position = bs->bitPosition;
    uint32_t byte = position >> 3;
    // The window needs a second byte inside the data. At the last byte or beyond it, the loop over
    // NextBit supplies the zero padding and the saturation.
    if (byte + 1 < bs->size)
    {
        uint32_t window = ((uint32_t)bs->data[byte] << 8) | bs->data[byte + 1];
        uint32_t offset = position & 7;
        position += n;
        bs->bitPosition = position;
        bs->bytePosition = position >> 3;
        bs->bitOffset = (int32_t)(position & 7);
        // With offset 5 and n = 3 the shift is 8, and the three low bits of the first byte come
        // out. The widest case, offset 7 and n = 8, needs 15 of the 16 bits.
        return (window >> (16 - offset - n)) & ((1u << n) - 1);
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i)
        value = (value << 1) | NextBit(bs);
    return value;
}

inline bool Overrun(const KemH264Bitstream* bs)
{
    return KemH264BitReaderOverrun(bs);
}
} // namespace

// First context slot of the significance flags by block category. Category 5 takes 125 to 139,
// between categories 2 and 3, so the bases do not rise with the category.
const uint16_t KemH264CabacSignificantBase[6] = {81, 96, 110, 140, 143, 125};
// Category 5 starts at 201 and, with increments of up to 8, ends at 209.
const uint16_t KemH264CabacLastBase[6] = {157, 172, 186, 216, 219, 201};
// A base is followed by five slots for the first bin of a level and then those for its other bins.
// Category 3 has only nine slots, 273 to 281. Slot 282 already belongs to category 4, which is why
// the increments of category 3 must stop at 8.
const uint16_t KemH264CabacLevelBase[6] = {233, 243, 253, 273, 282, 263};

void KemH264CabacInitContexts(KemH264CabacContext* contexts, uint32_t sliceType, int32_t sliceQp,
                              uint32_t cabacInitIdc)
{
    int32_t qp = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    // With idc at most 2, idc + 1 stays inside the four columns of kInit.
    uint32_t idc = cabacInitIdc > 2 ? 2 : cabacInitIdc;
    bool intra = sliceType == KemH264SliceTypeI || sliceType == KemH264SliceTypeEI;
    auto set = [&](uint32_t ctx, int32_t m, int32_t n) {
        int32_t pre = ((m * qp) >> 4) + n;
        // The clamp to 1 … 126 keeps the state between 0 and 62, so state 63 is not produced here.
        pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
        if (pre <= 63)
        {
            contexts[ctx].state = (uint16_t)(63 - pre);
            contexts[ctx].mps = 0;
        }
        else
        {
            contexts[ctx].state = (uint16_t)(pre - 64);
            contexts[ctx].mps = 1;
        }
    };
    for (uint32_t ctx = 0; ctx < 292; ++ctx)
    {
        uint32_t column = (intra && !UsesIdcColumnInIntra(ctx)) ? 0 : idc + 1;
        set(ctx, kInit[ctx][column][0], kInit[ctx][column][1]);
    }
    // EI slices set slots 292 to 294 with values of their own and leave 295 to 297 as they were.
    // At QP 0 the sums 138 and 140 are cut to 126 by the clamp in set.
    if (sliceType == KemH264SliceTypeEI)
    {
        set(292, -14, 138);
        set(293, -22, 140);
        set(294, -11, 99);
        return;
    }
    set(292, 0, 75);
    set(293, 2, 65);
    set(294, 2, 59);
    set(295, -6, 67);
    set(296, -23, 104);
    set(297, -35, 106);
}

// Optional hook for the bins of the cursor engine. Kind 0 is a decision, 1 a bypass bin, 2 a
// terminate bin and 3 an engine start; context is null except for kind 0. The held registers do
// not call it, so it has to be installed before KemH264CabacResidualBegin if a reader's bins are
// to be seen.
void (*KemH264CabacBinObserver)(void* user, uint32_t kind, const KemH264CabacContext* context, uint32_t bin,
                                const KemH264Bitstream* bs) = nullptr;
// Handed to the observer unchanged as its first argument.
void* KemH264CabacBinObserverUser = nullptr;

namespace
{
// Passes the bin through, so that a caller can report and return in one expression. The bin
// decoders store their changes to engine, context and cursor first, so the observer sees the state
// after the bin.
__attribute__((always_inline)) inline uint32_t Observed(uint32_t kind, const KemH264CabacContext* context, uint32_t bin,
                                                       const KemH264Bitstream* bs)
{
    if (__builtin_expect(KemH264CabacBinObserver != nullptr, 0))
        KemH264CabacBinObserver(KemH264CabacBinObserverUser, kind, context, bin, bs);
    return bin;
}
} // namespace

// Starts arithmetic decoding at the cursor, with nine bits as the offset. The cursor is not
// aligned here, so the caller has to stand on the first bit of the CABAC data. The contexts are
// left alone.
void KemH264CabacInitEngine(KemH264CabacEngine* engine, KemH264Bitstream* bs)
{
    // Reported before the nine bits are taken, so the observer sees the cursor at the start of the
    // data.
    Observed(3, nullptr, 0, bs);
    uint32_t offset = 0;
    for (int i = 0; i < 9; ++i)
        offset = (offset << 1) | NextBit(bs);
    // Nine bits can read as 510 or 511 on a damaged stream, which is not below this range;
    // KemH264CabacResidualBegin tests for that case.
    engine->range = 510;
    engine->offset = (uint16_t)offset;
}

namespace
{
// The decision bin, inlined into the binarisations of this file (most bins of a slice).
__attribute__((always_inline)) inline uint32_t Decide(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                                     KemH264CabacContext* context)
{
    // Worked case: range 510, state 0 and offset 300 give lps = 240 and an MPS part of 270. Since
    // 300 is not below 270, this is the LPS: the offset becomes 30 and the range 240, and one
    // shift then gives range 480 and offset 60 plus the next bit.
    uint32_t range = engine->range;
    uint32_t offset = engine->offset;
    // The mask keeps the table index inside 64 rows whatever the context holds.
    uint32_t state = context->state & 63;
    uint32_t lps = KemH264CabacRangeLps[state][(range >> 6) & 3];
    uint32_t bin;
    range -= lps;
    if (offset >= range)
    {
        // Has to be taken before the swap below, because the bin is relative to the probable
        // symbol that held when it was coded.
        bin = context->mps ^ 1u;
        offset -= range;
        range = lps;
        // At state 0 both symbols are about equally likely, so a miss exchanges them. In the other
        // states only the confidence changes.
        if (state == 0)
            context->mps = (uint16_t)(context->mps ^ 1u);
        context->state = KemH264CabacTransLps[state];
    }
    else
    {
        bin = context->mps;
        // Hits raise the state up to 62; a state of 63 is left as it is.
        context->state = (uint16_t)(state < 62 ? state + 1 : state);
    }
    if (range < 256)
    {
        // range is at least 2 here: all the shifts at once.
        uint32_t shift = (uint32_t)__builtin_clz(range) - 23;
        // A 9-bit value has 23 leading zeros, so the shift is the distance to bit 8. Range 240
        // gives 24 − 23 = 1, and range 6 gives 6 and ends at 384. The largest shift, 7 for range
        // 2, is within what NextBits takes.
        range <<= shift;
        offset = (offset << shift) | NextBits(bs, shift);
    }
    engine->range = (uint16_t)range;
    // A damaged stream may leave the offset at or above the range; keeping nine bits keeps the
    // registers in their domain, whatever the bits.
    engine->offset = (uint16_t)(offset & 0x1FF);
    return Observed(0, context, bin, bs);
}
} // namespace

// Callable form of the inlined decision: one bin, with the context adapted and the cursor moved by
// 0 to 7 bits.
uint32_t KemH264CabacDecodeDecision(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* context)
{
    return Decide(engine, bs, context);
}

namespace
{
// Without a branch on the bin: a bypass bin is as likely 0 as 1.
__attribute__((always_inline)) inline uint32_t Bypass(KemH264CabacEngine* engine, KemH264Bitstream* bs)
{
    // The offset doubles and takes one bit while the range stays, so there is nothing to
    // renormalise. Range 300, offset 200 and a 1 bit: 401 ≥ 300 gives bin 1 and leaves offset 101.
    const uint32_t offset = ((uint32_t)engine->offset << 1) | NextBit(bs);
    const uint32_t range = engine->range;
    const uint32_t bin = offset >= range ? 1u : 0u;
    // 0u − bin is all ones for bin 1 and zero for bin 0, so the range is subtracted only for a 1.
    // The mask keeps nine bits even if the offset started above the range.
    engine->offset = (uint16_t)((offset - (range & (0u - bin))) & 0x1FF);
    return Observed(1, nullptr, bin, bs);
}
} // namespace

uint32_t KemH264CabacDecodeBypass(KemH264CabacEngine* engine, KemH264Bitstream* bs)
{
    return Bypass(engine, bs);
}

// Decodes a bin that uses no context and leaves the value 1 only 2 units of the range. On a 1 the
// range is not renormalised and may be below 256, so KemH264CabacInitEngine has to run before
// further bins are decoded.
uint32_t KemH264CabacDecodeTerminate(KemH264CabacEngine* engine, KemH264Bitstream* bs)
{
    uint32_t range = engine->range - 2u;
    uint32_t offset = engine->offset;
    if (offset >= range)
    {
        engine->range = (uint16_t)range;
        return Observed(2, nullptr, 1, bs);
    }
    // A normalised range leaves at least 254 here, so the loop runs at most once: 256 − 2 = 254
    // becomes 508.
    while (range < 256)
    {
        range <<= 1;
        offset = (offset << 1) | NextBit(bs);
    }
    engine->range = (uint16_t)range;
    engine->offset = (uint16_t)(offset & 0x1FF);
    return Observed(2, nullptr, 0, bs);
}

namespace
{
// The Intra_16x16 / I_PCM part of an intra mb_type after its first bin was 1; contexts
// c2 … c5 are the standard's binIdx 2 and 3, then the two choices of binIdx 4 and 5.
uint32_t ReadIntra16x16(KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t lumaCtx,
                        uint32_t chromaCtx, uint32_t chroma2Ctx, uint32_t modeCtxA, uint32_t modeCtxB,
                        uint32_t modeCtxNoChromaA, uint32_t modeCtxNoChromaB)
{
    // 25 is the I_PCM type. Its samples follow outside the arithmetic code, so the caller has to
    // start the engine again after them.
    if (KemH264CabacDecodeTerminate(e, bs))
        return 25;
    uint32_t luma = Decide(e, bs, &c[lumaCtx]);
    uint32_t chroma = Decide(e, bs, &c[chromaCtx]);
    uint32_t mode;
    if (chroma)
    {
        // The first chroma bin tells zero from nonzero and the second picks 1 or 2, so chroma ends
        // up between 0 and 2.
        chroma = 1 + Decide(e, bs, &c[chroma2Ctx]);
        mode = Decide(e, bs, &c[modeCtxA]) << 1;
        mode |= Decide(e, bs, &c[modeCtxB]);
    }
    else
    {
        mode = Decide(e, bs, &c[modeCtxNoChromaA]) << 1;
        mode |= Decide(e, bs, &c[modeCtxNoChromaB]);
    }
    // Runs from 1 to 24: luma 1, chroma 1 and mode 2 give 1 + 2 + 4 + 12 = 19.
    return 1 + mode + 4 * chroma + 12 * luma;
}
} // namespace

uint32_t KemH264CabacReadMbTypeI(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                 uint32_t increment)
{
    if (!Decide(engine, bs, &contexts[3 + (increment > 2 ? 2 : increment)]))
        return 0;
    return ReadIntra16x16(engine, bs, contexts, 6, 7, 8, 9, 10, 9, 10);
}

uint32_t KemH264CabacReadMbTypeP(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts)
{
    if (!Decide(engine, bs, &contexts[3]))
    {
        uint32_t b1 = Decide(engine, bs, &contexts[4]);
        uint32_t b2 = Decide(engine, bs, &contexts[5 + b1]);
        // 000 → 16x16, 001 → 8x8, 010 → 8x16, 011 → 16x8.
        return b1 ? (b2 ? 1 : 2) : (b2 ? 3 : 0);
    }
    if (!Decide(engine, bs, &contexts[6]))
        return 5;
    return 5 + ReadIntra16x16(engine, bs, contexts, 7, 8, 8, 9, 9, 9, 9);
}

// Bins 1, 00, 011 and 010 give 0, 1, 2 and 3. A third bin of 1 means the smaller value, so the
// last two results must not be swapped.
uint32_t KemH264CabacReadSubMbTypeP(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts)
{
    if (Decide(engine, bs, &contexts[58]))
        return 0;
    if (!Decide(engine, bs, &contexts[59]))
        return 1;
    return Decide(engine, bs, &contexts[60]) ? 2 : 3;
}

// Reads one bin for each quadrant, left to right and top to bottom, and returns them as bits 0 to
// 3. Bit 0 of both conditions belongs to quadrant 0. Bit 1 is the left neighbour of quadrant 2 in
// conditionsA and the upper neighbour of quadrant 1 in conditionsB.
uint32_t KemH264CabacReadCbpLuma(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                 uint32_t conditionsA, uint32_t conditionsB)
{
    // condTerm of a quadrant inside the macroblock is 1 when its bit decoded as 0.
    uint32_t b0 = Decide(engine, bs, &contexts[11 + (conditionsA & 1) + 2 * (conditionsB & 1)]);
    // b0 is the left neighbour here: if it was 0 and bit 1 of conditionsB is clear, the slot is
    // 12. The later bins depend on the earlier ones in this way, which fixes the order of the four
    // reads.
    uint32_t b1 = Decide(engine, bs, &contexts[11 + (b0 ^ 1) + 2 * ((conditionsB >> 1) & 1)]);
    uint32_t b2 = Decide(engine, bs, &contexts[11 + ((conditionsA >> 1) & 1) + 2 * (b0 ^ 1)]);
    uint32_t b3 = Decide(engine, bs, &contexts[11 + (b2 ^ 1) + 2 * (b1 ^ 1)]);
    return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
}

// Returns 0, 1 or 2. The second bin has four slots of its own, 19 to 22, right after 15 to 18 of
// the first; masking the increments with 3 keeps the two groups apart.
uint32_t KemH264CabacReadCbpChroma(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                   uint32_t increment0, uint32_t increment1)
{
    if (!Decide(engine, bs, &contexts[15 + (increment0 & 3)]))
        return 0;
    return 1 + Decide(engine, bs, &contexts[15 + 4 + (increment1 & 3)]);
}

// Returns false when the unary code is too long or the cursor has passed the data, and *delta is 0
// then. The engine and the contexts have moved on by that time, so the element cannot be read
// again from here.
bool KemH264CabacReadMbQpDelta(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                               uint32_t increment, int32_t* delta)
{
    *delta = 0;
    if (!Decide(engine, bs, &contexts[23 + (increment ? 1 : 0)]))
        return true;
    uint32_t k = 1;
    uint32_t ctx = 25;
    // Values −26 … 25 map to k ≤ 52; a longer unary code can only index the QP tables out of
    // their range, so it fails the macroblock.
    while (Decide(engine, bs, &contexts[ctx]))
    {
        // Slot 25 serves the second bin only; the later ones share 26.
        ctx = 26;
        if (++k > 52 || Overrun(bs))
            return false;
    }
    // Tested before the mapping, so that a code completed by the zeros beyond the data does not
    // pass as a delta. The mapping alternates in sign: k = 1, 2, 3, 4 become 1, −1, 2, −2, and k =
    // 52 becomes −26.
    if (Overrun(bs))
        return false;
    *delta = (k & 1) ? (int32_t)(k + 1) / 2 : -(int32_t)(k / 2);
    return true;
}

// Three bins, least significant first, on one shared slot: 1, 1, 0 give 3. Separate statements fix
// the order of the reads, which a single expression joined with | would leave open.
uint32_t KemH264CabacReadRemIntraPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                          KemH264CabacContext* contexts)
{
    uint32_t mode = Decide(engine, bs, &contexts[33]);
    mode |= Decide(engine, bs, &contexts[33]) << 1;
    mode |= Decide(engine, bs, &contexts[33]) << 2;
    return mode;
}

// 128 stands for the flag that accepts the predicted mode. The coded modes run from 0 to 7, so the
// two cannot be confused.
uint32_t KemH264CabacReadIntraPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                       KemH264CabacContext* contexts)
{
    if (Decide(engine, bs, &contexts[32]))
        return 128;
    return KemH264CabacReadRemIntraPredMode(engine, bs, contexts);
}

// Bins 0, 10, 110 and 111 give 0 to 3. Only the first bin depends on the increment (slots 34 to
// 36); the other two share slot 37.
uint32_t KemH264CabacReadIntraChromaPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                             KemH264CabacContext* contexts, uint32_t increment)
{
    if (!Decide(engine, bs, &contexts[34 + (increment > 2 ? 2 : increment)]))
        return 0;
    if (!Decide(engine, bs, &contexts[37]))
        return 1;
    return Decide(engine, bs, &contexts[37]) ? 3 : 2;
}

// Reads a unary value with slots 38 to 41 for the first bin, 42 for the second and 43 for the
// rest. The count stops at 32, so endless 1 bins cannot hold the loop. The value is not compared
// with the number of references in use; that is left to the caller.
uint32_t KemH264CabacReadRefIdx(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                uint32_t increment)
{
    if (!Decide(engine, bs, &contexts[38 + (increment > 3 ? 3 : increment)]))
        return 0;
    uint32_t value = 1;
    uint32_t ctx = 42;
    // The limits are tested before the decision, so at 32 or past the data no further bin is taken
    // and no context changes.
    while (value < 32 && !Overrun(bs) && Decide(engine, bs, &contexts[ctx]))
    {
        ctx = 43;
        ++value;
    }
    return value;
}

// Reads one component of a vector difference: a unary prefix of up to 9, a bypass suffix when the
// prefix is full, then a bypass sign for nonzero values. base selects seven consecutive slots,
// which in the layout of kInit are 44 to 50 or 51 to 57.
int32_t KemH264CabacReadMvd(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                            uint32_t base, uint32_t increment)
{
    // Slot offset by bin number. Entry 0 is not read, since the first bin takes its offset from
    // the increment.
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    if (!Decide(engine, bs, &contexts[base + (increment > 2 ? 2 : increment)]))
        return 0;
    uint32_t prefix = 1;
    while (prefix < 9 && Decide(engine, bs, &contexts[base + kPrefixCtx[prefix]]))
        ++prefix;
    // 64 bits wide because the suffix of a damaged stream can add close to 2^32 before the clamp
    // below.
    int64_t value = prefix;
    if (prefix >= 9)
    {
        // Exp-Golomb suffix of order 3, bypass coded.
        uint32_t k = 3;
        // A 1 bin adds 2^k and widens the suffix by one bit. Bins 1, 0 and then 0101 give 9 + 8 +
        // 5 = 22, as k has grown from 3 to 4.
        while (Bypass(engine, bs))
        {
            value += (int64_t)1 << k;
            // Limits k to 31, so the shifts stay in range and the loop ends even if the bypass
            // bins stay 1.
            if (++k > 30 || Overrun(bs))
                break;
        }
        while (k-- > 0)
            value += (int64_t)Bypass(engine, bs) << k;
    }
    // Clamped so that both signs fit 16 bits. The sign bin is still read after it, which keeps the
    // engine in step with the stream.
    if (value > 32767)
        value = 32767;
    return Bypass(engine, bs) ? -(int32_t)value : (int32_t)value;
}

namespace
{
// The engine of the decoding process as the residual blocks read it: the engine record and the
// cursor, bin by bin, with the bin observer.
struct CursorEngine
{
    KemH264CabacEngine* engine;
    KemH264Bitstream* bs;
    // The leading :: reaches the functions above; without it the names would resolve to these
    // members. The three methods match those of LookaheadEngine, which lets the templates below
    // take either engine.
    uint32_t Decide(KemH264CabacContext* context) { return ::Decide(engine, bs, context); }
    uint32_t Bypass() { return ::Bypass(engine, bs); }
    bool Overrun() const { return ::Overrun(bs); }
};

// rangeTabLPS by (codIRange & 0xC0) + pStateIdx, and a context's next value as one word
// (pStateIdx, then valMPS's change in the upper half) by pStateIdx, after an MPS (0 … 63) or an
// LPS (64 … 127): a decision looks each up with one index.
struct DecisionTables
{
    uint8_t lps[256];
    uint32_t next[128];
};
// Filled from KemH264CabacRangeLps and KemH264CabacTransLps, so both engine forms follow the same
// tables.
const DecisionTables kDecision = []
{
    DecisionTables t{};
    for (uint32_t state = 0; state < 64; ++state)
    {
        // The masked range already is the quarter times 64: 300 & 0xC0 is 0 and 510 & 0xC0 is 192
        // = 3 × 64. Only the state has to be added to form the index.
        for (uint32_t quarter = 0; quarter < 4; ++quarter)
            t.lps[quarter * 64 + state] = KemH264CabacRangeLps[state][quarter];
        t.next[state] = state < 62 ? state + 1 : state;
        // The 0x10000 is applied to the context's upper half by XOR. At state 0 with MPS 1, a miss
        // turns the word 0x00010000 into 0: state 0 with MPS 0.
        t.next[64 + state] = KemH264CabacTransLps[state] | (state == 0 ? 0x10000u : 0u);
    }
    return t;
}();
// The assert covers the size and position of the fields. That the state is the low half of the
// word rests on little-endian storage as well.
static_assert(sizeof(KemH264CabacContext) == 4 && offsetof(KemH264CabacContext, mps) == 2,
              "a context is pStateIdx and valMPS in one little-endian word");

// The same engine with the bits ahead of the cursor held in one register, for blocks read with
// no bin observer: `value_` is the offset followed by `ahead_` bits not yet taken, so that a
// renormalisation only moves the boundary between them and bytes are loaded five or six at a
// time. Every register takes exactly the values the cursor engine gives it, bits past the data
// reading as zeros; Finish gives the engine record and the cursor their values. KeepNine keeps
// the offset to nine bits as the cursor engine does; an engine that starts with the offset
// below the range keeps it there (every step keeps offset < range), so it does without.
template <bool KeepNine>
class LookaheadEngine
{
public:
    LookaheadEngine(KemH264CabacEngine* engine, KemH264Bitstream* bs)
        : engine_(engine), bs_(bs), data_(bs->data), size_(bs->size), range_(engine->range), value_(engine->offset),
          ahead_(0), loaded_(bs->bitPosition)
    {
        // The partial byte at the cursor first, then whole bytes.
        const uint32_t partial = loaded_ & 7;
        if (partial != 0)
        {
            // Starting at bit 13, partial is 5, so the low 3 bits of byte 1 are appended, ahead_
            // is 3 and loaded_ is 16. Refill then adds 40 bits for ahead_ 43 and loaded_ 56, and
            // 56 − 43 is still 13.
            value_ = (value_ << (8 - partial)) | (ByteAt(loaded_ >> 3) & ((1u << (8 - partial)) - 1));
            ahead_ = int32_t(8 - partial);
            loaded_ += 8 - partial;
        }
        // Needed from a byte boundary too: Decide and Bypass take their bits before they test
        // ahead_, so at least 8 have to be present when they start.
        Refill();
    }
    // Resumes from the registers a reader has saved. They were saved with at least 8 bits ahead,
    // so no refill is needed.
    explicit LookaheadEngine(const KemH264CabacResidualReader& r)
        : engine_(r.engine), bs_(r.bs), data_(r.data), size_(r.size), range_(r.range), value_(r.value),
          ahead_(r.ahead), loaded_(r.loaded)
    {
    }
    // Stores only the registers that change; engine, bs, data and size are set in
    // KemH264CabacResidualBegin. Without this step after a use, the next resume would decode the
    // same bits again.
    void Save(KemH264CabacResidualReader* r) const
    {
        r->value = value_;
        r->range = range_;
        r->ahead = ahead_;
        r->loaded = loaded_;
    }
    void Finish()
    {
        engine_->range = uint16_t(range_);
        // The bits above the lowest ahead_ ones are the offset. The cursor goes back from loaded_
        // to the first bit not taken, so bits loaded too early are not lost.
        engine_->offset = uint16_t(value_ >> ahead_);
        const uint32_t position = Position();
        bs_->bitPosition = position;
        bs_->bytePosition = position >> 3;
        bs_->bitOffset = int32_t(position & 7);
    }
    // Without a branch on the bin: the bins of a residual block are what a predictor guesses
    // worst. The renormalisation shift is 0 for a range of 256 or more.
    __attribute__((always_inline)) uint32_t Decide(KemH264CabacContext* context)
    {
        uint32_t word;
        // memcpy loads both 16-bit fields as one word without breaking the aliasing rules.
        std::memcpy(&word, context, sizeof word);
        const uint32_t state = word & 63;
        const uint32_t lps = kDecision.lps[(range_ & 0xC0) | state];
        const uint32_t mpsRange = range_ - lps;
        // Comparing value_ with the range shifted by ahead_ gives the same answer as comparing
        // offset and range, because the bits ahead amount to less than one unit of the shifted
        // range.
        const uint64_t scaled = uint64_t(mpsRange) << ahead_;
        const uint32_t isLps = value_ >= scaled ? 1u : 0u;
        value_ -= scaled & (uint64_t(0) - isLps);
        const uint32_t range = isLps ? lps : mpsRange;
        // isLps selects the half of the table. The XOR keeps the MPS that is in the word and flips
        // it only after a miss at state 0.
        const uint32_t next = kDecision.next[isLps * 64 + state] ^ (word & 0xFFFF0000u);
        std::memcpy(context, &next, sizeof next);
        const uint32_t shift = uint32_t(__builtin_clz(range)) - 23;
        range_ = range << shift;
        // Renormalising takes its bits from those ahead. With ahead_ 41 and a shift of 1, the
        // offset becomes value_ >> 40, which is the old offset doubled plus the next bit.
        ahead_ -= int32_t(shift);
        KeepNineBits();
        // A shift is at most 7, so starting from 8 or more, ahead_ is still at least 1 when the
        // refill comes.
        if (__builtin_expect(ahead_ < 8, 0))
            Refill();
        // word still holds the context as it was loaded, so this is the old MPS, inverted on a
        // miss.
        return (word >> 16) ^ isLps;
    }
    __attribute__((always_inline)) uint32_t Bypass()
    {
        // Lowering ahead_ first doubles the offset and adds its new bit in one step, while the
        // range stays as it is.
        --ahead_;
        const uint64_t scaled = uint64_t(range_) << ahead_;
        const uint32_t bin = value_ >= scaled ? 1u : 0u;
        value_ -= scaled & (uint64_t(0) - bin);
        KeepNineBits();
        if (__builtin_expect(ahead_ < 8, 0))
            Refill();
        return bin;
    }
    // Counts the bits taken, not those loaded: loaded_ may lie beyond the data while decoding is
    // still inside it.
    bool Overrun() const { return uint64_t(Position()) > uint64_t(size_) * 8; }

private:
    uint32_t Position() const { return loaded_ - uint32_t(ahead_); }
    // Zeros from size_ on, the same padding that NextBit gives.
    uint32_t ByteAt(uint32_t index) const { return index < size_ ? data_[index] : 0; }
    // The offset keeps nine bits, as the cursor engine keeps it on a damaged stream.
    void KeepNineBits()
    {
        // The mask covers nine offset bits and the ahead_ bits below them; with ahead_ 0 it would
        // be 0x1FF.
        if constexpr (KeepNine)
            value_ &= (uint64_t(0x200) << ahead_) - 1;
    }
    // From fewer than eight bits ahead (none at the start) to 41 … 48: the offset takes at most
    // ten bits, so the whole fits 64. loaded_ is on a byte boundary here.
    void Refill()
    {
        const uint32_t byte = loaded_ >> 3;
        // Rounded down to whole bytes: 48 bits when ahead_ is 0, and 40 when it is 1 to 7. As bits
        // is not 0, the shift by 64 − bits below stays under 64.
        const uint32_t bits = uint32_t(48 - ahead_) & ~7u;
        // Eight bytes are loaded although at most six are used, so all eight have to lie inside
        // the data. Otherwise the loop below adds single bytes with zero padding. Starting from 3
        // bits, both ways end at 43.
        if (__builtin_expect(uint64_t(byte) + 8 <= size_, 1))
        {
            uint64_t word;
            std::memcpy(&word, data_ + byte, sizeof word);
            // The first stream byte has to end up in the highest bits, so the little-endian load
            // is reversed.
            word = __builtin_bswap64(word);
            value_ = (value_ << bits) | (word >> (64 - bits));
            ahead_ += int32_t(bits);
            loaded_ += bits;
            return;
        }
        while (ahead_ <= 40)
        {
            value_ = (value_ << 8) | ByteAt(loaded_ >> 3);
            ahead_ += 8;
            loaded_ += 8;
        }
    }

    KemH264CabacEngine* engine_;
    KemH264Bitstream* bs_;
    const uint8_t* data_;
    uint32_t size_;
    uint32_t range_;
    uint64_t value_;
    // Between 8 and 48 when a public method returns; Decide and Bypass rely on the lower limit.
    int32_t ahead_;
    uint32_t loaded_; // bits of the data loaded into value_ (cursor position + ahead_)
};

// An Exp-Golomb suffix of order k, bypass coded, as the levels (order 0) and the vector
// differences (order 3) end: its unary part stops at a 0 bin, past 30 or once the engine has run
// beyond its data.
template <typename Engine>
__attribute__((always_inline)) inline int64_t BypassExpGolomb(Engine& engine, uint32_t k)
{
    // Order 0 with bins 1, 1, 0 and then 1, 0: the unary part gives 1 + 2 = 3 and leaves k = 2,
    // and the two suffix bits add 2, for a result of 5.
    int64_t value = 0;
    while (engine.Bypass())
    {
        value += int64_t(1) << k;
        if (++k > 30 || engine.Overrun())
            break;
    }
    while (k-- > 0)
        value += int64_t(engine.Bypass()) << k;
    return value;
}

// residual_block_cabac() bin by bin, the form the bin observer watches.
template <typename Engine>
uint32_t ResidualBlock(Engine& engine, KemH264CabacContext* contexts, uint32_t category,
                       uint32_t codedBlockFlagIncrement, int16_t* destination, uint32_t stride, uint32_t first,
                       uint32_t last, uint32_t* count)
{
    *count = 0;
    // Turned down before the base tables are indexed, as they have six entries.
    if (category > 5)
        return 0;
    // Category 5 reads no coded flag: 61 + 4 × 5 = 81 already is the first significance slot of
    // category 0. Categories 0 to 4 use 61 to 80.
    if (category != 5 &&
        !engine.Decide(&contexts[61 + 4 * category + (codedBlockFlagIncrement & 3)]))
        return 0;

    KemH264CabacContext* significant = contexts + KemH264CabacSignificantBase[category];
    KemH264CabacContext* lastCtx = contexts + KemH264CabacLastBase[category];
    KemH264CabacContext* level = contexts + KemH264CabacLevelBase[category];
    // first and last are inclusive scan positions, and a reversed pair counts as one position. The
    // cap of 64 matches the size of positions.
    uint32_t n = last >= first ? last - first + 1 : 1;
    if (n > 64)
        n = 64;

    // Significance map: the scan positions (relative to first) of the coded levels.
    uint8_t positions[64];
    uint32_t numCoeff = 0;
    uint32_t i = 0;
    for (; i + 1 < n; ++i)
    {
        uint32_t sigInc = category == 5 ? KemH264CabacSignificant8x8Inc[i] : i;
        if (engine.Decide(&significant[sigInc]))
        {
            positions[numCoeff++] = (uint8_t)i;
            uint32_t lastInc = category == 5 ? KemH264CabacLast8x8Inc[i] : i;
            // A last flag follows only a significant position, and a 1 ends the map there.
            if (engine.Decide(&lastCtx[lastInc]))
                break;
        }
    }
    // True only when no last flag ended the loop, since a break leaves i + 1 below n. The final
    // position must then hold a level and is recorded without reading a bin. A coded block
    // therefore has at least one level.
    if (i + 1 == n)
        positions[numCoeff++] = (uint8_t)(n - 1);

    // Levels from the last significant coefficient back.
    uint32_t equal1 = 0;
    uint32_t greater1 = 0;
    uint32_t maxGreater = category == 3 ? 3 : 4;
    for (uint32_t k = numCoeff; k-- > 0;)
    {
        // After two levels of 1 and none greater, the slot is 3. Once a greater level has come, it
        // is 0 for the rest of the block.
        uint32_t inc0 = greater1 ? 0 : (1 + equal1 > 4 ? 4 : 1 + equal1);
        int64_t absLevel = 1;
        if (engine.Decide(&level[inc0]))
        {
            // Uses greater1 before it is raised: the first level above 1 takes slot 5, the next
            // one 6, and so on up to 9, or 8 for chroma DC.
            KemH264CabacContext* rest = &level[5 + (greater1 > maxGreater ? maxGreater : greater1)];
            uint32_t prefix = 1;
            // prefix counts the 1 bins including the first one: 1, 1, 0 give prefix 2 and level 3.
            // At 14 the bypass suffix follows, so 15 is the smallest level that has one.
            while (prefix < 14 && engine.Decide(rest))
                ++prefix;
            absLevel = 1 + prefix;
            if (prefix >= 14)
            {
                absLevel += BypassExpGolomb(engine, 0); // the suffix of order 0
            }
            ++greater1;
        }
        else
        {
            ++equal1;
        }
        if (absLevel > 32767)
            absLevel = 32767;
        int16_t value = (int16_t)(engine.Bypass() ? -absLevel : absLevel);

        // positions counts from first, so in a block read from scan position 1 the entry 0 lands
        // at raster kZigZag4x4[1] = 1. The masks below keep the table index in range whatever
        // first is.
        uint32_t scanPos = first + positions[k];
        uint32_t x, y;
        if (category == 3)
        {
            scanPos &= 3;
            x = scanPos & 1;
            y = scanPos >> 1;
        }
        else if (category == 5)
        {
            scanPos &= 63;
            x = kZigZag8x8[scanPos] & 7;
            y = kZigZag8x8[scanPos] >> 3;
        }
        else
        {
            scanPos &= 15;
            x = kZigZag4x4[scanPos] & 3;
            y = kZigZag4x4[scanPos] >> 2;
        }
        // Only coded levels are stored, so the destination has to be zeroed before the call if the
        // other positions are to read as 0.
        destination[y * stride + x] = value;
    }
    *count = numCoeff;
    return 1;
}

// The levels after the coded_block_flag, by the shape of the block: 0 a 4x4 block (categories
// 0, 1, 2, 4), 1 chroma DC (category 3), 2 an 8x8 block (category 5). Reads the same bins in
// the same order as ResidualBlock.
template <uint32_t Shape, typename Engine>
uint32_t ResidualLevels(Engine& engine, KemH264CabacContext* significant, KemH264CabacContext* lastCtx,
                        KemH264CabacContext* level, int16_t* destination, uint32_t stride, uint32_t first,
                        uint32_t last)
{
    // A change to the bins or slots here has to be made in ResidualBlock too, or the decoded
    // levels would depend on whether an observer is installed.
    uint32_t n = last >= first ? last - first + 1 : 1;
    if (n > 64)
        n = 64;

    uint8_t positions[64];
    uint32_t numCoeff = 0;
    uint32_t i = 0;
    for (; i + 1 < n; ++i)
    {
        const uint32_t sigInc = Shape == 2 ? KemH264CabacSignificant8x8Inc[i] : i;
        if (engine.Decide(&significant[sigInc]))
        {
            positions[numCoeff++] = uint8_t(i);
            const uint32_t lastInc = Shape == 2 ? KemH264CabacLast8x8Inc[i] : i;
            if (engine.Decide(&lastCtx[lastInc]))
                break;
        }
    }
    if (i + 1 == n)
        positions[numCoeff++] = uint8_t(n - 1);

    // Levels from the last significant coefficient back; the context of the first bin follows
    // the levels of 1 so far (up to 4) until a greater one came, the rest the greater ones.
    // As a state: 0 … 3 the levels of 1 so far, 4 … 7 one to four greater ones; the first
    // bin's increment, the other bins' increment and the state after a 1 or a greater level.
    static constexpr uint8_t kFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    static constexpr uint8_t kRestInc[8] = {5, 5, 5, 5, 6, 7, 8, Shape == 1 ? 8 : 9};
    static constexpr uint8_t kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
    static constexpr uint8_t kAfterGreater[8] = {4, 4, 4, 4, 5, 6, 7, 7};
    // Levels of 1, 1 and 3 in decoding order move node from 0 to 1, 2 and 4. The third one reads
    // its first bin with level[3] and the others with level[5]; a fourth would start with
    // level[0].
    uint32_t node = 0;
    for (uint32_t k = numCoeff; k-- > 0;)
    {
        int32_t absLevel = 1;
        if (engine.Decide(&level[kFirstInc[node]]))
        {
            // Has to be chosen before node moves on, because the slot depends on the greater
            // levels before this one.
            KemH264CabacContext* rest = &level[kRestInc[node]];
            node = kAfterGreater[node];
            uint32_t prefix = 1;
            while (prefix < 14 && engine.Decide(rest))
                ++prefix;
            int64_t value = 1 + int64_t(prefix);
            if (__builtin_expect(prefix >= 14, 0))
            {
                value += BypassExpGolomb(engine, 0); // the suffix of order 0
            }
            // The clamp lets the level and its negative fit int16_t; the suffix of a damaged
            // stream can be far larger.
            absLevel = value > 32767 ? 32767 : int32_t(value);
        }
        else
        {
            node = kAfterOne[node];
        }
        const int16_t signedLevel = int16_t(engine.Bypass() ? -absLevel : absLevel);

        uint32_t x, y;
        if (Shape == 1)
        {
            const uint32_t scanPos = (first + positions[k]) & 3;
            x = scanPos & 1;
            y = scanPos >> 1;
        }
        else if (Shape == 2)
        {
            const uint32_t raster = kZigZag8x8[(first + positions[k]) & 63];
            x = raster & 7;
            y = raster >> 3;
        }
        else
        {
            const uint32_t raster = kZigZag4x4[(first + positions[k]) & 15];
            x = raster & 3;
            y = raster >> 2;
        }
        destination[y * stride + x] = signedLevel;
    }
    return numCoeff;
}

} // namespace

// Reads one residual block at the cursor. Returns 1 with the number of stored levels in *count, or
// 0 with *count 0 for an uncoded block or a category above 5. Category 5 reads no flag and returns
// 1, so the caller has to know beforehand that such a block is coded.
uint32_t KemH264ResidualBlockCabac(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                   uint32_t category, uint32_t codedBlockFlagIncrement, int16_t* destination,
                                   uint32_t stride, uint32_t first, uint32_t last, uint32_t* count)
{
    // The lookahead form does not report bins, and its loaded_ runs ahead of the cursor without
    // saturating, so a cursor near the top of 32 bits is left to the bin-by-bin form. A category
    // above 5 goes there to be turned down.
    if (__builtin_expect(KemH264CabacBinObserver != nullptr, 0) || bs->bitPosition > 0xF0000000u || category > 5)
    {
        // An observer sees each bin with the cursor where it stands. The engine and the cursor
        // as locals for the block: the context updates are 16-bit stores the compiler would
        // otherwise have to assume reach the engine's registers.
        KemH264CabacEngine e = *engine;
        // The observer gets a pointer to this copy, not to the caller's bitstream, which is
        // brought up to date only after the block.
        KemH264Bitstream b = *bs;
        CursorEngine cursor{&e, &b};
        const uint32_t result =
            ResidualBlock(cursor, contexts, category, codedBlockFlagIncrement, destination, stride, first, last, count);
        *engine = e;
        *bs = b;
        return result;
    }
    // Most blocks of a picture are not coded: their flag alone, read at the cursor.
    if (category != 5 && !Decide(engine, bs, &contexts[61 + 4 * category + (codedBlockFlagIncrement & 3)]))
    {
        *count = 0;
        return 0;
    }
    KemH264CabacContext* significant = contexts + KemH264CabacSignificantBase[category];
    KemH264CabacContext* lastCtx = contexts + KemH264CabacLastBase[category];
    KemH264CabacContext* level = contexts + KemH264CabacLevelBase[category];
    // The lookahead engine holds the registers itself and writes them back once.
    LookaheadEngine<true> lookahead(engine, bs);
    // The engine here keeps nine bits because this function has not tested that the offset lies
    // below the range. A held reader tests it once in Begin and does without the mask.
    if (category == 5)
        *count = ResidualLevels<2>(lookahead, significant, lastCtx, level, destination, stride, first, last);
    else if (category == 3)
        *count = ResidualLevels<1>(lookahead, significant, lastCtx, level, destination, stride, first, last);
    else
        *count = ResidualLevels<0>(lookahead, significant, lastCtx, level, destination, stride, first, last);
    // Without this the caller would go on decoding from the point right after the coded flag, with
    // the contexts already adapted.
    lookahead.Finish();
    return 1;
}

// Loads the registers once for a run of elements. Until KemH264CabacResidualEnd, only the
// functions that take the reader may decode: the engine record and the bitstream keep their old
// values, so a direct read would repeat bits already used.
void KemH264CabacResidualBegin(KemH264CabacResidualReader* reader, KemH264CabacEngine* engine, KemH264Bitstream* bs)
{
    reader->engine = engine;
    reader->bs = bs;
    // Held only if all three conditions are met. The last one matters because
    // LookaheadEngine<false> does not mask the offset and relies on offset < range from the start.
    // If one fails, the reader still works, with its calls going to the cursor functions.
    reader->held = KemH264CabacBinObserver == nullptr && bs->bitPosition <= 0xF0000000u && engine->offset < engine->range;
    if (!reader->held)
        return;
    const LookaheadEngine<false> lookahead(engine, bs);
    // Copied for later resumes, so a change to the bitstream's data or size goes unnoticed until
    // the next Begin.
    reader->data = bs->data;
    reader->size = bs->size;
    lookahead.Save(reader);
}

// Gives the same result as KemH264ResidualBlockCabac, but through the held registers when there
// are any. The contexts are updated in the caller's array either way.
uint32_t KemH264CabacResidualRead(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                  uint32_t category, uint32_t codedBlockFlagIncrement, int16_t* destination,
                                  uint32_t stride, uint32_t first, uint32_t last, uint32_t* count)
{
    if (__builtin_expect(!reader->held || category > 5, 0))
    {
        if (!reader->held)
            return KemH264ResidualBlockCabac(reader->engine, reader->bs, contexts, category, codedBlockFlagIncrement,
                                             destination, stride, first, last, count);
        *count = 0;
        return 0;
    }
    LookaheadEngine<false> lookahead(*reader);
    uint32_t coded = 1;
    if (category != 5 && !lookahead.Decide(&contexts[61 + 4 * category + (codedBlockFlagIncrement & 3)]))
    {
        *count = 0;
        coded = 0;
    }
    else
    {
        KemH264CabacContext* significant = contexts + KemH264CabacSignificantBase[category];
        KemH264CabacContext* lastCtx = contexts + KemH264CabacLastBase[category];
        KemH264CabacContext* level = contexts + KemH264CabacLevelBase[category];
        if (category == 5)
            *count = ResidualLevels<2>(lookahead, significant, lastCtx, level, destination, stride, first, last);
        else if (category == 3)
            *count = ResidualLevels<1>(lookahead, significant, lastCtx, level, destination, stride, first, last);
        else
            *count = ResidualLevels<0>(lookahead, significant, lastCtx, level, destination, stride, first, last);
    }
    // Needed for an uncoded block as well, since reading its flag has changed the registers.
    lookahead.Save(reader);
    return coded;
}

// Brings the engine record and the cursor up to date and ends the hold. It has to come before
// anything that works on them directly, such as KemH264CabacDecodeTerminate. A second call does
// nothing, and the reader's functions still work afterwards, at the cursor.
void KemH264CabacResidualEnd(KemH264CabacResidualReader* reader)
{
    if (!reader->held)
        return;
    LookaheadEngine<false>(*reader).Finish();
    reader->held = false;
}

namespace
{
// The macroblock layer's syntax elements over either engine, as the cursor functions above read
// them (the same bins, contexts and results); the held reader's forms below use them with the
// registers held.
template <typename Engine>
uint32_t RefIdxWith(Engine& e, KemH264CabacContext* contexts, uint32_t increment)
{
    if (!e.Decide(&contexts[38 + (increment > 3 ? 3 : increment)]))
        return 0;
    uint32_t value = 1;
    uint32_t ctx = 42;
    // Overrun counts the bits taken, so this loop ends at the same bin as the one in
    // KemH264CabacReadRefIdx.
    while (value < 32 && !e.Overrun() && e.Decide(&contexts[ctx]))
    {
        ctx = 43;
        ++value;
    }
    return value;
}

template <typename Engine>
int32_t MvdWith(Engine& e, KemH264CabacContext* contexts, uint32_t base, uint32_t increment)
{
    // Has to stay equal to the table in KemH264CabacReadMvd, or the held and the cursor form would
    // adapt different contexts.
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    if (!e.Decide(&contexts[base + (increment > 2 ? 2 : increment)]))
        return 0;
    uint32_t prefix = 1;
    while (prefix < 9 && e.Decide(&contexts[base + kPrefixCtx[prefix]]))
        ++prefix;
    int64_t value = prefix;
    if (prefix >= 9)
    {
        value += BypassExpGolomb(e, 3); // the suffix of order 3
    }
    if (value > 32767)
        value = 32767;
    return e.Bypass() ? -(int32_t)value : (int32_t)value;
}

template <typename Engine>
uint32_t CbpLumaWith(Engine& e, KemH264CabacContext* contexts, uint32_t conditionsA, uint32_t conditionsB)
{
    const uint32_t b0 = e.Decide(&contexts[11 + (conditionsA & 1) + 2 * (conditionsB & 1)]);
    // The neighbour rule of KemH264CabacReadCbpLuma: with b0 = 1 and conditionsB = 0 this bin uses
    // slot 11, with b0 = 0 it uses slot 12.
    const uint32_t b1 = e.Decide(&contexts[11 + (b0 ^ 1) + 2 * ((conditionsB >> 1) & 1)]);
    const uint32_t b2 = e.Decide(&contexts[11 + ((conditionsA >> 1) & 1) + 2 * (b0 ^ 1)]);
    const uint32_t b3 = e.Decide(&contexts[11 + (b2 ^ 1) + 2 * (b1 ^ 1)]);
    return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
}

template <typename Engine>
uint32_t CbpChromaWith(Engine& e, KemH264CabacContext* contexts, uint32_t increment0, uint32_t increment1)
{
    if (!e.Decide(&contexts[15 + (increment0 & 3)]))
        return 0;
    return 1 + e.Decide(&contexts[15 + 4 + (increment1 & 3)]);
}

template <typename Engine>
bool MbQpDeltaWith(Engine& e, KemH264CabacContext* contexts, uint32_t increment, int32_t* delta)
{
    *delta = 0;
    if (!e.Decide(&contexts[23 + (increment ? 1 : 0)]))
        return true;
    uint32_t k = 1;
    uint32_t ctx = 25;
    while (e.Decide(&contexts[ctx]))
    {
        ctx = 26;
        // On failure WithHeld still saves the registers, so the reader stands after the bins
        // already taken.
        if (++k > 52 || e.Overrun())
            return false;
    }
    if (e.Overrun())
        return false;
    *delta = (k & 1) ? (int32_t)(k + 1) / 2 : -(int32_t)(k / 2);
    return true;
}

template <typename Engine>
uint32_t IntraPredModeWith(Engine& e, KemH264CabacContext* contexts)
{
    // A set flag ends the element, and the three mode bins are not in the stream then.
    if (e.Decide(&contexts[32]))
        return 128;
    uint32_t mode = e.Decide(&contexts[33]);
    mode |= e.Decide(&contexts[33]) << 1;
    mode |= e.Decide(&contexts[33]) << 2;
    return mode;
}

template <typename Engine>
uint32_t IntraChromaPredModeWith(Engine& e, KemH264CabacContext* contexts, uint32_t increment)
{
    if (!e.Decide(&contexts[34 + (increment > 2 ? 2 : increment)]))
        return 0;
    if (!e.Decide(&contexts[37]))
        return 1;
    return e.Decide(&contexts[37]) ? 3 : 2;
}

// One element through the held registers, or at the cursor when the reader does not hold them.
template <typename Result, typename Held, typename AtCursor>
__attribute__((always_inline)) inline Result WithHeld(KemH264CabacResidualReader* reader, Held held,
                                                      AtCursor atCursor)
{
    // atCursor has to read the same element as held, because the choice was made in Begin and the
    // caller is not told which way was taken.
    if (__builtin_expect(!reader->held, 0))
        return atCursor();
    // The engine lives for this one element: it resumes from the reader, decodes and is saved. The
    // save has to follow the decoding, whatever result that gives.
    LookaheadEngine<false> lookahead(*reader);
    const Result result = held(lookahead);
    lookahead.Save(reader);
    return result;
}
} // namespace

// Reads a single context-coded bin, for elements that have no reader function of their own.
uint32_t KemH264CabacHeldDecision(KemH264CabacResidualReader* reader, KemH264CabacContext* context)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return e.Decide(context); },
        [&] { return KemH264CabacDecodeDecision(reader->engine, reader->bs, context); });
}

// The value can reach 32, as in the cursor form, so the caller has to compare it with the
// references in use.
uint32_t KemH264CabacHeldReadRefIdx(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                    uint32_t increment)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return RefIdxWith(e, contexts, increment); },
        [&] { return KemH264CabacReadRefIdx(reader->engine, reader->bs, contexts, increment); });
}

// base is the slot number that KemH264CabacReadMvd takes, and the result lies between −32767 and
// 32767.
int32_t KemH264CabacHeldReadMvd(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts, uint32_t base,
                                uint32_t increment)
{
    return WithHeld<int32_t>(
        reader, [&](LookaheadEngine<false>& e) { return MvdWith(e, contexts, base, increment); },
        [&] { return KemH264CabacReadMvd(reader->engine, reader->bs, contexts, base, increment); });
}

// The caller supplies the conditions of the neighbouring macroblocks; those between the quadrants
// come from the bins themselves.
uint32_t KemH264CabacHeldReadCbpLuma(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                     uint32_t conditionsA, uint32_t conditionsB)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return CbpLumaWith(e, contexts, conditionsA, conditionsB); },
        [&] { return KemH264CabacReadCbpLuma(reader->engine, reader->bs, contexts, conditionsA, conditionsB); });
}

// increment1 only matters when the first bin is 1, but both have to be passed, as the caller
// cannot know that bin in advance.
uint32_t KemH264CabacHeldReadCbpChroma(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                       uint32_t increment0, uint32_t increment1)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return CbpChromaWith(e, contexts, increment0, increment1); },
        [&] { return KemH264CabacReadCbpChroma(reader->engine, reader->bs, contexts, increment0, increment1); });
}

// *delta is written in both outcomes. The returned bool has to be tested, because the 0 left by a
// failure is also a legal delta.
bool KemH264CabacHeldReadMbQpDelta(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                   uint32_t increment, int32_t* delta)
{
    return WithHeld<bool>(
        reader, [&](LookaheadEngine<false>& e) { return MbQpDeltaWith(e, contexts, increment, delta); },
        [&] { return KemH264CabacReadMbQpDelta(reader->engine, reader->bs, contexts, increment, delta); });
}

// Returns 128 for the predicted mode or a coded mode of 0 to 7, whichever way the bins are read.
uint32_t KemH264CabacHeldReadIntraPredMode(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return IntraPredModeWith(e, contexts); },
        [&] { return KemH264CabacReadIntraPredMode(reader->engine, reader->bs, contexts); });
}

// Returns 0 to 3; an increment above 2 counts as 2 in both forms.
uint32_t KemH264CabacHeldReadIntraChromaPredMode(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                                 uint32_t increment)
{
    return WithHeld<uint32_t>(
        reader, [&](LookaheadEngine<false>& e) { return IntraChromaPredModeWith(e, contexts, increment); },
        [&] { return KemH264CabacReadIntraChromaPredMode(reader->engine, reader->bs, contexts, increment); });
}
