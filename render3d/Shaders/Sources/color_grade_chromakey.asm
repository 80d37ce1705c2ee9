// color_grade_video with a chroma key: pixels whose chroma lies within
// deltas.x of the key fade out quadratically towards the key colour.
ps_2_0
.const Y s0
.const U s1
.const V s2
.const s1 s3
.const s2 s4
.const t c0
.const deltas c3
.const chromakey c4
def c5, 0.96875, 0.015625, 0.5, 0
def c6, 1, 0, 0, 0
dcl t0.xy
dcl v0
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_volume s3
dcl_volume s4
texld r4, t0, s0
texld r5, t0, s1
texld r6, t0, s2
mov r10.x, r6.x
mov r10.y, r5.x
mov r10.z, r4.x
mad r10.xyz, r10, c5.x, c5.y
texld r0, r10, s3
texld r1, r10, s4
lrp r11.xyz, c0.x, r1, r0
sub r7.x, r5.x, c4.x
sub r7.y, r6.x, c4.y
add r7.x, r7.x, r7.y
abs r7.x, r7.x
mul r7.x, r7.x, c5.z
mul r8.x, r7.x, c3.y
mul r8.x, r8.x, r8.x
sub r9.x, r7.x, c3.x
cmp r9.x, r9.x, c6.x, r8.x
mul r11.w, r9.x, v0.w
mov oC0, r11
