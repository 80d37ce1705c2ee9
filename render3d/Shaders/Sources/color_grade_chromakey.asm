// color_grade_video with a chroma key: pixels whose chroma lies near the
// key fade out.
ps_2_0
.include video_planes.inc
.const deltas c3
.const chromakey c4
def c5, 0.96875, 0.015625, 0.5, 0
def c6, 1, 0, 0, 0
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
.include chroma_alpha.inc
mov oC0, r11
