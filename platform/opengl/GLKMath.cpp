/*
 * Builds and combines 4×4 transforms stored column by column, so the element in row r and column c
 * sits at m[c * 4 + r], and a translation occupies m[12..14]. The Make functions start from the
 * identity and set only the entries their transform touches. The Scale, Translate and RotateX
 * helpers multiply an existing matrix on the right, and MultiplyVector4 applies a finished matrix
 * to a point.
 */
#include "GLKMath.h"

#include <cmath>

const GLKMatrix4 GLKMatrix4Identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

GLKVector4 GLKVector4Make(float x, float y, float z, float w)
{
    GLKVector4 v;
    v.v[0] = x;
    v.v[1] = y;
    v.v[2] = z;
    v.v[3] = w;
    return v;
}

GLKMatrix4 GLKMatrix4MakeScale(float sx, float sy, float sz)
{
    GLKMatrix4 r = GLKMatrix4Identity;
    r.m[0] = sx;
    r.m[5] = sy;
    r.m[10] = sz;
    return r;
}

GLKMatrix4 GLKMatrix4MakeTranslation(float tx, float ty, float tz)
{
    GLKMatrix4 r = GLKMatrix4Identity;
    r.m[12] = tx;
    r.m[13] = ty;
    r.m[14] = tz;
    return r;
}

// Rotates about the x axis: y' = c·y − s·z and z' = s·y + c·z, which puts s at m[6] (row 2, column
// 1) and −s at m[9] (row 1, column 2).
GLKMatrix4 GLKMatrix4MakeXRotation(float radians)
{
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    GLKMatrix4 r = GLKMatrix4Identity;
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

// Each entry is the dot product of a row of left and a column of right, both read through the
// column-order index.
GLKMatrix4 GLKMatrix4Multiply(GLKMatrix4 left, GLKMatrix4 right)
{
    GLKMatrix4 r;
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += left.m[k * 4 + row] * right.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    }
    return r;
}

GLKMatrix4 GLKMatrix4Scale(GLKMatrix4 matrix, float sx, float sy, float sz)
{
    return GLKMatrix4Multiply(matrix, GLKMatrix4MakeScale(sx, sy, sz));
}

GLKMatrix4 GLKMatrix4Translate(GLKMatrix4 matrix, float tx, float ty, float tz)
{
    return GLKMatrix4Multiply(matrix, GLKMatrix4MakeTranslation(tx, ty, tz));
}

GLKMatrix4 GLKMatrix4RotateX(GLKMatrix4 matrix, float radians)
{
    return GLKMatrix4Multiply(matrix, GLKMatrix4MakeXRotation(radians));
}

// Each row of the matrix is dotted with the vector. After a translation by (2, 0, 0), m[12] = 2
// meets w = 1, so (1, 1, 0, 1) becomes (3, 1, 0, 1).
GLKVector4 GLKMatrix4MultiplyVector4(GLKMatrix4 matrix, GLKVector4 vector)
{
    GLKVector4 r;
    for (int row = 0; row < 4; ++row) {
        float sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += matrix.m[k * 4 + row] * vector.v[k];
        r.v[row] = sum;
    }
    return r;
}
