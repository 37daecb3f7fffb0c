window.VEL_DEMO_PROJECT = null;
