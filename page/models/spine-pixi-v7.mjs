// Spine runtime module (loaded on demand by the model runtimes).
export const available = false;
