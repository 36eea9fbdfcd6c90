// The container layer in one include: dense vectors and matrices, their storage body,
// reference counting and the 2x2 symmetric matrix.
#pragma once

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"
#include "pexum/ref_counted.h"
#include "pexum/symmetric_fixed.h"
#include "pexum/vector_num.h"
