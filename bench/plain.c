/* The yardstick: the same program as a student writes it in plain C. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Asks for a count and two bounds, fills one heap array with pseudo-random values, sorts a copy
   into a second and prints both side by side. */
int *vyroba_1D_pole(int n) { return malloc(n * sizeof(int)); }

void generuj(int *p_x, int n, int d, int h)
{
    int i;
    srand(time(NULL));
    /* With d = 1 and h = 10 the remainder is 0 to 9, so values run from 1 to 10. */
    for (i = 0; i < n; i++)
        p_x[i] = d + rand() % (h - d + 1);
}

void serad(int *p_x, int *p_y, int n)
{
    int i, j, m;
    for (i = 0; i < n; i++)
        p_y[i] = p_x[i];
    /* Slots 0 to i-1 are already in descending order. In pass 2, 3, 1, 4 becomes 4, 1, 3 and then
       4, 3, 1. */
    for (i = 0; i < n; i++) {
        m = p_y[i];
        for (j = 0; j < i; j++)
            if (p_y[j] < m) {
                p_y[i] = p_y[j];
                p_y[j] = m;
                /* The displaced smaller value is carried on to the next slots. */
                m = p_y[i];
            }
    }
}

void tisk(int *p_x, int *p_y, int n)
{
    int i;
    printf("Neserazene Serazene\n");
    for (i = 0; i < n; i++)
        printf("%5d\t%5d\n", p_x[i], p_y[i]);
}

void uvolni(int *p_x) { free(p_x); }

int main(void)
{
    int n, d, h, *p_a, *p_b;
    do {
        printf("Zadej pocet prvku:\n");
        scanf("%d", &n);
    } while (n <= 0 || n > 500);
    /* Equal bounds are asked for again too. */
    do {
        printf("Zadej dolni a horni mez:\n");
        scanf("%d %d", &d, &h);
    } while (h <= d);
    p_a = vyroba_1D_pole(n);
    p_b = vyroba_1D_pole(n);
    generuj(p_a, n, d, h);
    serad(p_a, p_b, n);
    tisk(p_a, p_b, n);
    uvolni(p_a);
    uvolni(p_b);
    return 0;
}
