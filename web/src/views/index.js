// The views' set-up functions, in the order the start-up calls them. Each view
// family adds its entries here as it is built; start-up skips missing ones.

export const views = {};
