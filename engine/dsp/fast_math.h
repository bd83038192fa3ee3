#ifndef KAVREL_DSP_FAST_MATH_H
#define KAVREL_DSP_FAST_MATH_H

// Exponentials and logarithms of whole arrays in double precision, for the
// per-frame loops that take dozens of them: loops free of calls, so that the
// compiler vectorises them, built plain and wide (vector_path.h); both builds
// give the same bits. Within 2 units in the last place of the exact result
// (std::exp and std::log are within 1): far inside every tolerance of the
// outputs. Values outside the range the vector code covers (exponent
// arguments beyond [-708, 709], logarithms of zero, negative, subnormal,
// infinite or NaN values) are handed to std::exp and std::log, so every
// input gives what the standard functions give up to that rounding.

// y[i] = e^x[i] for i < n; x and y may be the same array.
void exp_array(const double* x, double* y, int n);
// y[i] = ln x[i] for i < n; x and y may be the same array.
void log_array(const double* x, double* y, int n);

// y[i] = e^x[i] for i < n in single precision, for values that are kept in it
// (the suppressor's gains): within 2 units in the last place of the exact
// result (as std::exp on floats, to which it hands arguments outside
// [-87, 88] and NaN); both builds give the same bits. x and y may be the same
// array.
void exp_array_single(const float* x, float* y, int n);

#endif  // KAVREL_DSP_FAST_MATH_H
